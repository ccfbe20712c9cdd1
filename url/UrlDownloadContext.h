// What a URL database download reports back to the manager: which pending item it fetched.
// Created by UrlDbManager for each download and deleted once its completion has been handled.
#ifndef ORVEX_URL_URLDOWNLOADCONTEXT_H
#define ORVEX_URL_URLDOWNLOADCONTEXT_H

#include <cstdint>
#include <string>

namespace Orvex {

struct UrlDownloadContext {
    std::string name;  // the item's name, to tell a stale completion from the item now at index
    int32_t index;     // the item's place in its pending list
    bool database;     // true: a pending database file; false: a pending RTU file
};

}  // namespace Orvex

#endif
