// The "getgeoinfo" query on "1.0/ip": one request for a set of addresses, and the reading of each
// result into a new geolocation record. A member of its task, used by the task's one thread.
#ifndef ORVEX_IP_IPGEOQUERY_H
#define ORVEX_IP_IPGEOQUERY_H

#include "ip/IpQuery.h"
#include "orvex/IpInfo.h"

namespace Orvex {

class IpGeoQuery : public IpQuery {
  public:
    // A cached answer is stale after this long.
    static constexpr int32_t kLifetimeSeconds = 86400;

    IpGeoQuery();

    // Reads the next result into scratch: its ip and a new geodata. A result without an address
    // or its answer object is skipped.
    NextItem GetNext(IpInfo& scratch);
};

}  // namespace Orvex

#endif
