// The URL module's start-up and shut-down hooks and the exported URL functions. Each function
// checks its arguments and "EnableUrl" and hands the work to the task, cache or list that does it.

#include <string>

#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "core/StringUtil.h"
#include "engine/RunLookup.h"
#include "engine/Stats.h"
#include "engine/TaskManager.h"
#include "engine/Threadpool.h"
#include "orvex/Log.h"
#include "orvex/UrlLookup.h"
#include "url/CatList.h"
#include "url/TldCache.h"
#include "url/UrlCache.h"
#include "url/UrlDbManager.h"
#include "url/UrlDbUpdateTask.h"
#include "url/UrlInfoTask.h"
#include "url/UrlRepTask.h"
#include "url/WhoisBasicTask.h"

namespace Orvex {

namespace {

constexpr unsigned kCategoryIdCount = 256;

bool UrlOn() {
    return Configuration::Instance().UrlEnabled();
}

template <typename TaskType, typename Record>
bool RunLookup(Record* records, unsigned count, typename TaskType::Callback callback) {
    if (!records || count == 0 || !UrlOn()) return false;
    return RunLookupTask<TaskType>(callback != nullptr, records, count, callback);
}

}  // namespace

bool InitializeUrl() {
    const Configuration& config = Configuration::Instance();
    if (!config.UrlEnabled()) return true;
    if (!TldCache::Instance().LoadSuffixList(config.GetTLDPath().c_str())) return false;
    UrlCache::Instance().Initialize();
    // Without a thread pool there is no background thread: the host updates the database
    // itself with UrlLoadExisting and UrlCheckForUpdate.
    if (config.UrlDbEnabled() && config.GetThreadPoolSize() != 0) {
        UrlDbUpdateTask* task = new UrlDbUpdateTask();
        if (!Threadpool::Instance().AddBackgroundTask(task)) delete task;
    }
    Stats::Instance().SetUpdateCallback(&UrlInfoTask::OnUpdate);
    return true;
}

void ShutdownUrl() {
    // The pool and the task manager have stopped: a cycle they cut short is ended here, so that
    // the next start can update again.
    UrlDbManager::Instance().Shutdown();
    if (UrlOn()) UrlCache::Instance().Clear();
}

bool LookupUrlInfo(UrlInfoRequest* records, unsigned count, UrlInfoCallback callback) {
    return RunLookup<UrlInfoTask>(records, count, callback);
}

bool LookupUrlReputation(UrlReputationRequest* records, unsigned count,
                         UrlReputationCallback callback) {
    return RunLookup<UrlRepTask>(records, count, callback);
}

bool LookupWhoisBasic(WhoisBasicRequest* records, unsigned count, WhoisBasicCallback callback) {
    return RunLookup<WhoisBasicTask>(records, count, callback);
}

bool LookupUrlFromLocalCache(UrlInfoRequest* records, unsigned count, UrlInfoCallback callback) {
    if (!records || count == 0 || !UrlOn()) return false;
    if (!TaskManager::Instance().IsAccepting()) {
        // Refused as every lookup handed over before Initialize or once Shutdown has begun:
        // the open records fail, and the callback, when there is one, reports it.
        Log(1, "LookupUrlFromLocalCache: refused: the library is not running");
        for (unsigned i = 0; i < count; ++i) {
            if (records[i].status == StatusPending) records[i].status = StatusFailed;
        }
        if (!callback) return false;
        callback(records, count);
        return true;
    }
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        UrlInfoRequest& record = records[i];
        if (!UrlTask::IsTerminated(record.url) || !UrlTask::MinimizeUrl(record.url, text)) {
            record.status = StatusInvalid;
        } else if (!UrlCache::Instance().Lookup(&record, text.c_str())) {
            record.status = StatusNoResult;
        }
    }
    if (callback) callback(records, count);
    return true;
}

bool GetUrlCategory(uint8_t id, UrlCategory& category) {
    if (!UrlOn()) return false;
    return CatList::Instance().Lookup(id, category);
}

bool GetUrlCategories(std::vector<UrlCategory>& categories) {
    if (!UrlOn()) return false;
    UrlCategory category;
    for (unsigned id = 0; id < kCategoryIdCount; ++id) {
        if (!CatList::Instance().Lookup(static_cast<uint8_t>(id), category)) break;
        categories.push_back(category);
    }
    return true;
}

bool GetUrlDatabaseVersion(int32_t& major, int32_t& minor, int32_t& update) {
    major = 0;
    minor = 0;
    update = 0;
    if (!UrlOn()) return false;
    return UrlCache::Instance().GetVersion(major, minor, update);
}

bool GetUrlFileName(char* buffer, unsigned size) {
    if (!UrlOn() || !buffer || size == 0) return false;
    std::string name;
    UrlCache::Instance().GetFileName(name);
    SafeStrCopy(buffer, name.c_str(), size);
    return true;
}

// Whether a cycle was started is not reported: one may be running already.
bool UrlCheckForUpdate() {
    if (!UrlOn()) return false;
    UrlDbManager::Instance().CheckForUpdate();
    return true;
}

bool UrlLoadExisting() {
    if (!UrlOn()) return false;
    UrlDbManager::Instance().LoadExisting();
    return true;
}

}  // namespace Orvex
