/*
 * Gives new records a defined empty state: zero numbers, empty address text and StatusPending
 * until a lookup sets another status.
 */
#include "orvex/IpInfo.h"

#include <cstring>

namespace Orvex {

IpGeoData::IpGeoData() : expires(0), asn(0) {}
IpGeoData::~IpGeoData() = default;

IpReputationData::IpReputationData()
    : domain_age(0),
      first_release_date(0),
      last_release_date(0),
      current_release_date(0),
      expires(0),
      threat_count(0),
      ip_status(0) {}
IpReputationData::~IpReputationData() = default;

IpInfo::IpInfo() : ip(0), requestid(0), threat_mask(0), reputation(0), status(StatusPending) {
    // Clears the whole array, so a shorter text copied in once is still followed by zeros.
    memset(ipstring, 0, sizeof(ipstring));
}

IpInfo::~IpInfo() {
    // Released in this order on purpose: geolocation first, then reputation.
    geodata.reset();
    reputationdata.reset();
}

}  // namespace Orvex
