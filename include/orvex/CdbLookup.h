// The CDB lookups: for one URL, IPv4 address, app or file, its own record, the locations of its
// related items and their counts by threat level (statistics), or the related items themselves
// through one relationship (connections). The host owns the request records; the result records
// in a connection request's lists are created by the library and shared with the host. A request
// is used by one thread at a time; the functions are safe from any host thread between Initialize
// and Shutdown.
#ifndef ORVEX_CDBLOOKUP_H
#define ORVEX_CDBLOOKUP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvex/Export.h"
#include "orvex/IpInfo.h"
#include "orvex/LookupStatus.h"
#include "orvex/Url.h"
#include "orvex/UrlWhois.h"

namespace Orvex {

// Threat levels the service counts and lists related items by.
constexpr size_t kCdbThreatLevels = 5;
// Bytes of an address text in the CDB records, terminator included.
constexpr size_t kCdbIpTextBytes = 16;

// The kind of a result record. CdbNoType names a reply section of no kind and is never stored.
enum CdbInfoType : int32_t {
    CdbUrlType = 0,
    CdbIpType = 1,
    CdbFileType = 2,
    CdbAppType = 3,
    CdbNoType = 4
};

// The relationship asked for in a connection lookup.
enum CdbSection : int32_t {
    CdbVirtuallyHosted = 0,
    CdbDomain = 1,
    CdbOutlink = 2,
    CdbFile = 3,
    CdbApp = 4,
    CdbIpClassC = 5
};

// Base of the result records; destroyed through this type. type tells the derived record.
struct ORVEX_API CdbInfo {
    explicit CdbInfo(CdbInfoType kind);
    virtual ~CdbInfo();
    CdbInfo(const CdbInfo&) = default;
    CdbInfo& operator=(const CdbInfo&) = default;

    CdbInfoType type;
};

// One address of an "ips" list.
struct ORVEX_API CdbIpEntry {
    CdbIpEntry();

    char uri[kCdbIpTextBytes];  // at most 15 characters
    uint8_t reputation;
};

// Where related items are, with their counts by threat level in the service's order.
struct ORVEX_API CdbLocation {
    CdbLocation();

    std::string location;
    uint32_t counts[kCdbThreatLevels];
};

struct ORVEX_API CdbUrlInfo : CdbInfo {
    CdbUrlInfo();
    ~CdbUrlInfo() override;

    std::string url;
    std::string domain;
    std::string scheme;
    std::vector<CdbIpEntry> ips;
    std::vector<CatConf> categories;
    WhoisBasicData whois;
    uint32_t num_pics;
    uint32_t num_js;
    uint32_t num_files;
    uint32_t num_exe;
    uint8_t popularity;
    uint8_t reputation;
};

struct ORVEX_API CdbIpInfo : CdbInfo {
    CdbIpInfo();
    ~CdbIpInfo() override;

    char ip[kCdbIpTextBytes];
    std::vector<CatConf> categories;
    IpGeoData geo;
    IpReputationData rep;
    uint32_t threat_mask;
    uint8_t reputation;
};

struct ORVEX_API CdbAppInfo : CdbInfo {
    CdbAppInfo();
    ~CdbAppInfo() override;

    std::string pkg_name;
    std::string app_name;
    std::string version_name;
    std::string rep_cat;
    std::string firstseen;
    std::string md5;
    std::vector<std::string> permissions;
    std::vector<CdbIpEntry> ips;
    uint8_t reputation;
};

struct ORVEX_API CdbFileInfo : CdbInfo {
    CdbFileInfo();
    ~CdbFileInfo() override;

    std::string content_type;
    std::string link;
    std::string domain;
    std::string url;
    std::string quelo_detection;
    std::string quelo_timestamp;
    std::string md5;
    std::string reserved;  // never filled by the library
    std::string app_type;
    std::string language;
    std::string mfg_name;
    std::string os_version;
    std::string os_name;
    std::string product_name;
    std::string product_version;
    std::string sha1;
    std::string file_type;
    std::vector<CdbIpEntry> ips;
    uint64_t quelo_file_size;
    uint64_t file_size;
    int32_t quelo_detection_date;
    int32_t quelo_last_seen_date;
    int32_t quelo_pc_count;
    uint32_t crc32;
    uint8_t reputation;
    bool is_external;
};

// The statistics of a URL. The library writes host (the URL's host without "www."), which is
// what it asks about.
struct ORVEX_API CdbUrlStatsRequest {
    CdbUrlStatsRequest();
    ~CdbUrlStatsRequest();

    char url[kUrlTextBytes];
    std::string host;
    CdbUrlInfo info;
    CdbLocation country;
    CdbLocation city;
    uint32_t virtuallyhosted[kCdbThreatLevels];
    uint32_t outlink[kCdbThreatLevels];
    uint32_t domain[kCdbThreatLevels];
    uint32_t file[kCdbThreatLevels];
    uint32_t app[kCdbThreatLevels];
    uint32_t requestid;  // sent when not 0
    LookupStatus status;
};

struct ORVEX_API CdbIpStatsRequest {
    CdbIpStatsRequest();
    ~CdbIpStatsRequest();

    char ip[kCdbIpTextBytes];  // dotted quad
    CdbIpInfo info;
    CdbLocation country;
    CdbLocation city;
    uint32_t virtuallyhosted[kCdbThreatLevels];
    uint32_t app[kCdbThreatLevels];
    uint32_t ip_classC[kCdbThreatLevels];
    uint32_t requestid;
    LookupStatus status;
};

struct ORVEX_API CdbAppStatsRequest {
    CdbAppStatsRequest();
    ~CdbAppStatsRequest();

    std::string item;
    CdbAppInfo info;
    CdbLocation country;
    CdbLocation city;
    uint32_t domain[kCdbThreatLevels];
    uint32_t ip_classC[kCdbThreatLevels];
    uint32_t requestid;
    LookupStatus status;
};

struct ORVEX_API CdbFileStatsRequest {
    CdbFileStatsRequest();
    ~CdbFileStatsRequest();

    std::string item;
    CdbFileInfo info;
    CdbLocation country;
    CdbLocation city;
    uint32_t app[kCdbThreatLevels];
    uint32_t domain[kCdbThreatLevels];
    uint32_t ip_classC[kCdbThreatLevels];
    uint32_t requestid;
    LookupStatus status;
};

// The items related to one item through one relationship. results[i] receives the items of the
// reply's i-th threat level; the library appends and never clears.
struct ORVEX_API CdbConnectionRequest {
    CdbConnectionRequest();
    ~CdbConnectionRequest();

    std::string item;  // the URL, address, app or file asked about
    std::string host;  // URL lookups only: written by the library, the host of item that is sent
    CdbSection section;
    int32_t threat_level;  // -1 for any level, or 0 to 4
    uint32_t limit;        // the most related items wanted, passed to the service unchanged
    uint32_t requestid;    // sent when not 0
    std::vector<std::shared_ptr<CdbInfo>> results[kCdbThreatLevels];
    LookupStatus status;
};

using CdbUrlStatsCallback = void (*)(CdbUrlStatsRequest* request);
using CdbIpStatsCallback = void (*)(CdbIpStatsRequest* request);
using CdbAppStatsCallback = void (*)(CdbAppStatsRequest* request);
using CdbFileStatsCallback = void (*)(CdbFileStatsRequest* request);
using CdbConnectionCallback = void (*)(CdbConnectionRequest* request);

// Each returns false, writing nothing, for a null request or CDB lookups off ("EnableCDB"); a
// request that cannot be asked gets status 6 (StatusInvalid) and false, without a callback.
// Otherwise status starts again at 0 and the lookup runs: with a callback it is queued and calls
// back exactly once (true), without one it runs to completion on the calling thread (false when
// it could not be made). The host keeps the request unchanged and alive until then.
//
// Statistics: the URL must be valid (its host is asked about), the address a public one, the app
// or file not empty.
ORVEX_API bool CdbLookupUrlStats(CdbUrlStatsRequest* request, CdbUrlStatsCallback callback);
ORVEX_API bool CdbLookupIpStats(CdbIpStatsRequest* request, CdbIpStatsCallback callback);
ORVEX_API bool CdbLookupAppStats(CdbAppStatsRequest* request, CdbAppStatsCallback callback);
ORVEX_API bool CdbLookupFileStats(CdbFileStatsRequest* request, CdbFileStatsCallback callback);

// Connections: threat_level -1 to 4, item as for the statistics, and a section the kind has:
// URL 0 to 4; IP virtuallyhosted, app, ip_classc; app domain, ip_classc; file domain, app,
// ip_classc. A section number outside 0 to 5 is sent as an empty section.
ORVEX_API bool CdbLookupUrlConn(CdbConnectionRequest* request, CdbConnectionCallback callback);
ORVEX_API bool CdbLookupIpConn(CdbConnectionRequest* request, CdbConnectionCallback callback);
ORVEX_API bool CdbLookupAppConn(CdbConnectionRequest* request, CdbConnectionCallback callback);
ORVEX_API bool CdbLookupFileConn(CdbConnectionRequest* request, CdbConnectionCallback callback);

// -1 (any level) to 4.
ORVEX_API bool IsValidThreatLevel(int32_t level);

}  // namespace Orvex

#endif
