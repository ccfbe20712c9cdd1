// Base of the IP lookup tasks (reputation, geolocation, threat) with the record checks they all
// make: the address completed from its number or its text, the local answer for private and
// loopback addresses, the failure of the records still open and the counting of network answers.
// The static helpers touch only the records they are given; a task is used by one thread at a
// time.
#ifndef ORVEX_IP_IPTASK_H
#define ORVEX_IP_IPTASK_H

#include <cstdint>

#include "engine/Task.h"
#include "orvex/IpInfo.h"

namespace Orvex {

class IpTask : public Task {
  public:
    // Completes the record's address (the text from a non-zero ip when the text is empty, else
    // ip from the text; status 6 for a record whose text is no address) and tells whether
    // to look it up: not when its status is already set, and not for a private or loopback
    // address, which is answered here with status 5 and threat_mask 0.
    static bool ValidateInput(IpInfo& info);
    // Every record still open becomes StatusFailed; nothing for a null array.
    static void MarkFailed(IpInfo* infos, uint32_t count);
    // The cloud counter for status 1, the cache counter for status 2; nothing for the others.
    static void UpdateNetStats(const IpInfo& info);
    // For every record with an answered status (1 to 5): the lookup's own counter, then
    // UpdateNetStats.
    static void CountAnswered(const IpInfo* infos, uint32_t count, void (*increment)());
    // ip from ipstring; false (logged) when the text is no dotted quad of parts up to 255.
    static bool ParseIpString(IpInfo& info);
};

}  // namespace Orvex

#endif
