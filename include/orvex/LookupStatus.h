// The result status that every request record carries.
#ifndef ORVEX_LOOKUPSTATUS_H
#define ORVEX_LOOKUPSTATUS_H

#include <cstdint>

namespace Orvex {

enum LookupStatus : int32_t {
    StatusPending = 0,   // not answered yet
    StatusCloud = 1,     // answered by the cloud service
    StatusCache = 2,     // answered from a result cache
    StatusRtu = 3,       // answered from real-time-update data
    StatusLocalDb = 4,   // answered from a local database
    StatusNoResult = 5,  // finished without a result
    StatusInvalid = 6,   // invalid input
    StatusFailed = 7     // network, reply or server failure
};

}  // namespace Orvex

#endif
