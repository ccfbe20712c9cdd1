#include "engine/DbUpdateLoop.h"

#include <algorithm>

#include "orvex/Log.h"

namespace Orvex {

namespace {

// A period of 0 would ask the service in a busy loop.
constexpr uint32_t kShortestPeriodMinutes = 1;

}  // namespace

bool DbUpdateLoop::Run() {
    LoadExisting();
    const uint32_t minutes = std::max(PeriodMinutes(), kShortestPeriodMinutes);
    for (;;) {
        if (ShouldCloseThread()) return true;
        // Does nothing while the start-up cycle is still running.
        CheckForUpdate();
        if (!WaitForNextUpdate(minutes)) break;
    }
    Log(4, "%s: Exiting", m_name);
    SetDone(true);
    return true;
}

}  // namespace Orvex
