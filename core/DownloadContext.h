// What a database update download reports back to its manager: which pending item it fetched.
// Created by the URL or IP database manager for each download and deleted once its completion
// has been handled.
#ifndef ORVEX_CORE_DOWNLOADCONTEXT_H
#define ORVEX_CORE_DOWNLOADCONTEXT_H

#include <cstdint>
#include <string>

namespace Orvex {

struct DownloadContext {
    std::string name;  // the item's name, to tell a stale completion from the item now at index
    int32_t index;     // the item's place in its pending list
    bool isDb;         // true: a pending database file; false: a pending RTU item
};

}  // namespace Orvex

#endif
