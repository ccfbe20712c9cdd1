#include "url/UrlDbUpdateTask.h"

#include <algorithm>
#include <cstdint>

#include "core/Configuration.h"
#include "orvex/Log.h"
#include "url/UrlDbManager.h"

namespace Orvex {

namespace {

// A period of 0 would ask the service in a busy loop.
constexpr uint32_t kShortestPeriodMinutes = 1;

}  // namespace

bool UrlDbUpdateTask::Run() {
    UrlDbManager& manager = UrlDbManager::Instance();
    manager.LoadExisting();
    uint32_t minutes = std::max<uint32_t>(Configuration::Instance().GetUrlUpdateTimeMins(),
                                          kShortestPeriodMinutes);
    for (;;) {
        if (ShouldCloseThread()) return true;
        // Does nothing while the start-up cycle is still running.
        manager.CheckForUpdate();
        if (!WaitForNextUpdate(minutes)) break;
    }
    Log(4, "UrlDbUpdateTask: Exiting");
    SetDone(true);
    return true;
}

}  // namespace Orvex
