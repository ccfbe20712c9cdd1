// The app module's start-up and shut-down hooks and the exported app lookup, which checks its
// arguments and "EnableMobile" and hands the work to a MobileTask.

#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "engine/RunLookup.h"
#include "mobile/MobileCache.h"
#include "mobile/MobileTask.h"
#include "orvex/MobileLookup.h"

namespace Orvex {

namespace {

bool MobileOn() {
    return Configuration::Instance().MobileEnabled();
}

}  // namespace

bool InitializeMobile() {
    if (!MobileOn()) return true;
    return MobileCache::Instance().Init();
}

void ShutdownMobile() {
    if (MobileOn()) MobileCache::Instance().Shutdown();
}

bool GetMobileAppInfo(MobileAppInfo* records, unsigned count, bool android,
                      MobileAppCallback callback) {
    if (!records || count == 0 || !MobileOn()) return false;
    return RunLookupTask<MobileTask>(callback != nullptr, records, count, android, callback);
}

}  // namespace Orvex
