// The process-wide lookup counters as a test reads them: all twenty at once, read and cleared.
#ifndef ORVEX_TESTS_SUPPORT_LOOKUPCOUNTERS_H
#define ORVEX_TESTS_SUPPORT_LOOKUPCOUNTERS_H

#include <cstdint>

#include "engine/Task.h"

namespace OrvexTest {

struct LookupCounters {
    // Positions in v, in the argument order of GetStats. Positions 4 and 15 to 19 have no name
    // here, though Take fills them too.
    enum Index {
        kCache = 0,
        kCloud = 1,
        kDb = 2,
        kNet = 3,
        kIpGeo = 5,
        kIpRep = 6,
        kIpThreat = 7,
        kCdbApp = 8,
        kCdbConnection = 9,
        kCdbFile = 10,
        kCdbIp = 11,
        kCdbUrl = 12,
        kFileMd5 = 13,
        kMobileApp = 14
    };

    // The final true asks GetStats to clear the counters, so a second Take counts only what came
    // after the first.
    static LookupCounters Take() {
        LookupCounters c;
        int32_t* v = c.v;
        Orvex::Task::GetStats(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                              v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], true);
        return c;
    }
    int32_t operator[](Index i) const { return v[i]; }

    // Take passes v[0] to v[19], so kStatsCount must be at least 20.
    int32_t v[Orvex::Task::kStatsCount] = {};
};

}  // namespace OrvexTest

#endif
