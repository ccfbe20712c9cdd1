// The records of URL classification that pass between the host and the library: categories with
// their confidences, one URL's classification, and the request records the host hands in arrays
// to the URL lookups. Plain values: the host owns them and uses each from one thread at a time.
#ifndef ORVEX_URL_H
#define ORVEX_URL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvex/LookupStatus.h"

namespace Orvex {

// Bytes of the host's URL texts in the request records, terminator included.
constexpr size_t kUrlTextBytes = 2048;
// Categories one classification can carry; the first with id 0 ends the list.
constexpr size_t kUrlInfoCategories = 5;
// UrlInfo::flags: the host's classification applies to every URL under it.
constexpr uint8_t kUrlInfoA1Cat = 0x01;

// One category of a classification and the service's confidence in it.
struct CatConf {
    uint8_t catid = 0;
    uint8_t conf = 0;
};

// The classification of one URL, 12 bytes, copied by value.
struct UrlInfo {
    CatConf cats[kUrlInfoCategories];
    uint8_t reputation = 0;  // 0 when the service gave none
    uint8_t flags = 0;       // kUrlInfoA1Cat
};
static_assert(sizeof(UrlInfo) == 12, "UrlInfo is a 12-byte record");

// One URL to classify. The lookup fills lcp, info and status.
struct UrlInfoRequest {
    UrlInfoRequest() : url(), lcp(), info(), requestid(0), status(StatusPending) {}

    char url[kUrlTextBytes];
    char lcp[kUrlTextBytes];  // the text that matched: a lookup prefix, the URL, or the service's
    UrlInfo info;
    uint32_t requestid;
    LookupStatus status;
};

// A category id with its name and group, as the URL database and the service list them.
struct UrlCategory {
    uint8_t id = 0;
    std::string name;
    std::string group;
};

// The reputation of a URL's host.
struct UrlReputation {
    uint16_t age = 0;
    uint8_t reputation = 0;
    uint8_t popularity = 0;
    uint8_t threathistory = 0;
    char country[4] = {0, 0, 0, 0};  // at most 3 characters, terminated
};
static_assert(sizeof(UrlReputation) == 10, "UrlReputation is a 10-byte record");

// One URL to rate. The lookup fills result, status and, for an answer from the cache, host.
struct UrlReputationRequest {
    UrlReputationRequest() : url(), host(), result(), requestid(0), status(StatusPending) {}

    char url[kUrlTextBytes];
    char host[kUrlTextBytes];
    UrlReputation result;
    uint32_t requestid;
    LookupStatus status;
};

}  // namespace Orvex

#endif
