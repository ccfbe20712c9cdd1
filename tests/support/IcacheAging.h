// Ages the records of an icache past their expiry, so that tests see what follows the end of a
// time-to-live of a day without waiting for it. Reaches into the cache's internals
// (core/icache.h); the caller holds whatever lock guards the cache.
#ifndef ORVEX_TESTS_SUPPORT_ICACHEAGING_H
#define ORVEX_TESTS_SUPPORT_ICACHEAGING_H

#include "core/icache.h"

namespace OrvexTest {

// Every record of the cache reads as expired from now on; a null cache is ignored.
inline void ExpireAllRecords(icache* cache) {
    if (!cache) return;
    Orvex::IcacheForEachRecord(cache, [](icache_record& record) { record.expires = 0; });
    cache->earliest_expiry = 0;
}

}  // namespace OrvexTest

#endif
