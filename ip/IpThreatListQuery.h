// The "getthreatlist" query on "1.0/ip": the request for the names of the threat types, and the
// reading of its "threats" array into a map from bit number to name. A member of its
// IpThreatListTask, used by the task's one thread.
#ifndef ORVEX_IP_IPTHREATLISTQUERY_H
#define ORVEX_IP_IPTHREATLISTQUERY_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <string>

#include "engine/Query.h"

namespace Orvex {

class IpThreatListQuery : public Query {
  public:
    IpThreatListQuery();

    // {"queries", "oemid", "deviceid", "uid"}: no request id, no addresses.
    bool Prepare();
    // Query::Receive, then takes the "threats" array of the first result's "queries".
    bool Receive() override;
    // Sets types[bit] for every element with a numeric "bit" and a textual "category"; a later
    // element of the same bit wins (IpDb keeps the mask bits, 0 to 31, only). False without a
    // "threats" element, which leaves the names known so far as they are.
    bool GetResult(std::map<int32_t, std::string>& types) const;

  private:
    cJSON* m_threats;
};

}  // namespace Orvex

#endif
