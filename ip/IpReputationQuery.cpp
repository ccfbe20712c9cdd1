/*
 * Turns the results of a "getinfo" reply into IpInfo records, one per GetNext call. The base class
 * builds the request and moves the cursor, so GetNext only reads the answer it is handed; a
 * Skipped result or the End leaves scratch untouched.
 */
#include "ip/IpReputationQuery.h"

#include <cstdint>
#include <memory>

namespace Orvex {

IpReputationQuery::IpReputationQuery()
    : IpQuery("getinfo", "IpReputationQuery: Prepare", "IpReputationQuery: Receive") {}

NextItem IpReputationQuery::GetNext(IpInfo& scratch) {
    uint32_t address = 0;
    const cJSON* answer = nullptr;
    const NextItem next = NextAnswer(address, answer);
    if (next != NextItem::Read) return next;
    scratch.ip = address;
    scratch.threat_mask = 0;

    // A new object for each result: the pointer is handed on to the cache and to the records, so
    // reusing one would change answers already given out.
    auto data = std::make_shared<IpReputationData>();
    data->expires = ExpiryFromNow(kLifetimeSeconds);
    data->ip_status = static_cast<uint8_t>(GetInt(answer, "ip_status"));
    scratch.reputation = static_cast<uint8_t>(GetInt(answer, "reputation"));
    if (data->ip_status == 1) {
        scratch.threat_mask = GetUint32(answer, "threat_mask");
        data->threat_count = GetInt(answer, "threat_count");
        GetString(answer, "domain", data->domain);
        if (const char* age = GetString(answer, "domain_age")) {
            const uint64_t value = LeadingDigits(age);
            // A domain_age of "3000000000" is held to 2147483647.
            data->domain_age = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
        }
        // Seconds, truncated toward zero and held to the 32-bit range.
        data->first_release_date = GetInt(answer, "first_release_date");
        data->last_release_date = GetInt(answer, "last_release_date");
        data->current_release_date = GetInt(answer, "current_release_date");
    }
    scratch.reputationdata = std::move(data);
    return NextItem::Read;
}

}  // namespace Orvex
