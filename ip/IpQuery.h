// Base of the queries on "1.0/ip" that ask about a set of addresses ("getinfo", "getgeoinfo"):
// the request naming each address once, as a number, in ascending order, and a cursor over the
// reply's results giving each result's address and answer object. A member of its task, used by
// the task's one thread.
#ifndef ORVEX_IP_IPQUERY_H
#define ORVEX_IP_IPQUERY_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <set>

#include "engine/Query.h"

namespace Orvex {

class IpQuery : public Query {
  public:
    // The trace texts must outlive the query (string literals).
    IpQuery(const char* name, const char* prepareTrace, const char* receiveTrace);

    // {"requestid" (a number, only when not 0), "ips", "queries", "oemid", "deviceid", "uid",
    // "ipint": 1}. False only when the request cannot be built (logged).
    bool Prepare(const std::set<uint32_t>& addresses, uint32_t requestId);

    // Query::Receive, then takes the reply's "results" (none without a parsed reply).
    bool Receive() override;

  protected:
    // The next result's address (its "ip", a decimal text) and its "queries"."<name>" object;
    // Skipped for a result without either, End after the last result.
    NextItem NextAnswer(uint32_t& address, const cJSON*& answer);

  private:
    const char* m_prepareTrace;
    const char* m_receiveTrace;
    cJSON* m_results;
    // The result NextAnswer reads next, walked by the array's links: indexing each one would
    // count from the start every time, which a reply of many results turns into a hang.
    const cJSON* m_cursor;
    int32_t m_count;
};

// An unsigned 32-bit decimal number, digits only; false for anything else or a larger value.
bool ParseDecimalAddress(const char* text, uint32_t& address);
// The current time plus seconds, held to the signed 32-bit range of the records' expiry times.
int32_t ExpiryFromNow(int32_t seconds);
// The leading decimal digits of a text as a number, saturating at UINT64_MAX; 0 without digits.
uint64_t LeadingDigits(const char* text);

}  // namespace Orvex

#endif
