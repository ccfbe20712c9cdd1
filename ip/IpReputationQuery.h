// The "getinfo" query on "1.0/ip": one request for a set of addresses, and the reading of each
// result into a threat mask, a reputation and the reputation details. Serves the reputation and
// the threat lookups. A member of its task, used by the task's one thread.
#ifndef ORVEX_IP_IPREPUTATIONQUERY_H
#define ORVEX_IP_IPREPUTATIONQUERY_H

#include "ip/IpQuery.h"
#include "orvex/IpInfo.h"

namespace Orvex {

class IpReputationQuery : public IpQuery {
  public:
    // A cached answer is stale after this long.
    static constexpr int32_t kLifetimeSeconds = 86400;

    IpReputationQuery();

    // Reads the next result into scratch: its ip, threat_mask, reputation and a new
    // reputationdata. The details, the mask and the threat count only for a known threat
    // ("ip_status" 1); otherwise the mask is 0. A result without an address or its answer
    // object is skipped.
    NextItem GetNext(IpInfo& scratch);
};

}  // namespace Orvex

#endif
