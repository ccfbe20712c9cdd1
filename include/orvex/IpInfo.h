// The records of the IP lookups: the host's request record, and the geolocation and reputation
// answers that the library creates and shares, by shared pointer, between the host's records and
// its caches. An answer object is never changed once filled; a newer answer replaces the pointer.
#ifndef ORVEX_IPINFO_H
#define ORVEX_IPINFO_H

#include <cstdint>
#include <memory>
#include <string>

#include "orvex/Export.h"
#include "orvex/LookupStatus.h"

namespace Orvex {

struct ORVEX_API IpGeoData {
    IpGeoData();
    ~IpGeoData();

    std::string country;
    std::string region;
    std::string state;
    std::string city;
    std::string latitude;   // as the service writes it
    std::string longitude;  // as the service writes it
    std::string organization;
    std::string carrier;
    std::string tld;
    std::string sld;
    int32_t expires;  // seconds since 1970 after which a cached copy is stale
    uint32_t asn;     // 0 when the service gives none
};

struct ORVEX_API IpReputationData {
    IpReputationData();
    ~IpReputationData();

    std::string domain;
    // The age and the three dates are filled only for a known threat (ip_status 1).
    int32_t domain_age;
    int32_t first_release_date;
    int32_t last_release_date;
    int32_t current_release_date;
    int32_t expires;  // seconds since 1970 after which a cached copy is stale
    int32_t threat_count;
    uint8_t ip_status;  // 1 for a known threat
};

// One address of an IP lookup. The host zero-fills or default-constructs it and sets ip or
// ipstring; only records with status StatusPending are looked up.
struct ORVEX_API IpInfo {
    IpInfo();
    ~IpInfo();
    IpInfo(const IpInfo&) = default;
    IpInfo& operator=(const IpInfo&) = default;

    std::shared_ptr<IpReputationData> reputationdata;
    std::shared_ptr<IpGeoData> geodata;
    uint32_t ip;           // host order; 0: taken from ipstring
    char ipstring[16];     // dotted quad; filled from ip when empty
    uint32_t requestid;    // the first record's, when not 0, is sent with the request
    uint32_t threat_mask;  // one bit per threat type
    uint8_t reputation;
    LookupStatus status;
};

// Receives exactly the array and count the host passed.
using IpLookupCallback = void (*)(IpInfo* records, uint32_t count);

}  // namespace Orvex

#endif
