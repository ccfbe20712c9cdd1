#include "url/UrlDbUpdateTask.h"

#include "core/Configuration.h"
#include "url/UrlDbManager.h"

namespace Orvex {

void UrlDbUpdateTask::LoadExisting() {
    UrlDbManager::Instance().LoadExisting();
}

void UrlDbUpdateTask::CheckForUpdate() {
    UrlDbManager::Instance().CheckForUpdate();
}

uint32_t UrlDbUpdateTask::PeriodMinutes() const {
    return Configuration::Instance().GetUrlUpdateTimeMins();
}

}  // namespace Orvex
