#include "engine/StatsUpdateTask.h"

#include "engine/Stats.h"

namespace Orvex {

namespace {

constexpr uint32_t kFirstCheckDelaySeconds = 1;
constexpr uint32_t kCheckIntervalMinutes = 5;

}  // namespace

bool StatsUpdateTask::Run() {
    // The first delay is a wait on the background event too, so a shut-down need not sit it out.
    WaitForSeconds(kFirstCheckDelaySeconds);
    while (!ShouldCloseThread()) {
        Stats::Instance().CheckForUpdate();
        WaitForNextUpdate(kCheckIntervalMinutes);
    }
    return true;
}

}  // namespace Orvex
