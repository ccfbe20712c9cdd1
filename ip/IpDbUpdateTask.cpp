/*
 * Forwards the loop's start-up load and its periodic check to the one IpDbManager, and reads the
 * period from the configuration on each call.
 */
#include "ip/IpDbUpdateTask.h"

#include "core/Configuration.h"
#include "ip/IpDbManager.h"

namespace Orvex {

void IpDbUpdateTask::LoadExisting() {
    IpDbManager::Instance().LoadExisting();
}

void IpDbUpdateTask::CheckForUpdate() {
    IpDbManager::Instance().CheckForUpdate();
}

uint32_t IpDbUpdateTask::PeriodMinutes() const {
    return Configuration::Instance().GetIpUpdateTimeMins();
}

}  // namespace Orvex
