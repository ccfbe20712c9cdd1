// The IP module's start-up and shut-down hooks and the exported IP functions. Each function
// checks its arguments and "EnableIp" (and, for two lookups, "CloudLookups") and hands the work
// to the task or to IpDb.

#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "engine/RunLookup.h"
#include "engine/Threadpool.h"
#include "ip/IpDb.h"
#include "ip/IpDbManager.h"
#include "ip/IpDbUpdateTask.h"
#include "ip/IpGeoTask.h"
#include "ip/IpReputationTask.h"
#include "ip/IpThreatTask.h"
#include "orvex/IpLookup.h"

namespace Orvex {

namespace {

bool IpOn() {
    return Configuration::Instance().IpEnabled();
}

bool LookupAllowed(IpInfo* records, uint32_t count, bool needsCloud) {
    if (!records || count == 0 || !IpOn()) return false;
    return !needsCloud || Configuration::Instance().CloudEnabled();
}

template <typename TaskType>
bool RunLookup(IpInfo* records, uint32_t count, IpLookupCallback callback, bool needsCloud) {
    if (!LookupAllowed(records, count, needsCloud)) return false;
    return RunLookupTask<TaskType>(callback != nullptr, records, count, callback);
}

}  // namespace

bool InitializeIp() {
    const Configuration& config = Configuration::Instance();
    if (!config.IpEnabled()) return true;
    IpDb::Instance().Init();
    // Without a thread pool there is no background thread: the host updates the database
    // itself with IpLoadExisting and IpCheckForUpdate.
    if (config.IpDbEnabled() && config.GetThreadPoolSize() != 0) {
        IpDbUpdateTask* task = new IpDbUpdateTask();
        if (!Threadpool::Instance().AddBackgroundTask(task)) delete task;
    }
    return true;
}

void ShutdownIp() {
    // The settings at shut-down decide, as for every module: IP switched off since the start
    // keeps its database. The pool and the task manager have stopped: a cycle they cut short is
    // ended whatever the switch says, so that the next start can update again.
    if (IpOn()) IpDb::Instance().Shutdown();
    IpDbManager::Instance().Shutdown();
}

bool GetIpReputationInfo(IpInfo* records, uint32_t count, IpLookupCallback callback) {
    return RunLookup<IpReputationTask>(records, count, callback, true);
}

bool GetIpGeoInfo(IpInfo* records, uint32_t count, IpLookupCallback callback) {
    return RunLookup<IpGeoTask>(records, count, callback, true);
}

bool GetIpThreatInfo(IpInfo* records, uint32_t count, IpLookupCallback callback) {
    if (!LookupAllowed(records, count, false)) return false;
    // The hot path of a host that asks about every new connection: answered whole from the
    // local database on this thread, as a task would answer it, the lookup builds no task.
    if (!callback || TaskManager::Instance().RunsSubmittedOnCallersThread()) {
        if (IpThreatTask::AnswerAllLocally(records, count)) {
            if (callback) callback(records, count);
            return true;
        }
    }
    return RunLookupTask<IpThreatTask>(callback != nullptr, records, count, callback);
}

bool GetIpCategory(int32_t bit, char* buffer, uint32_t size) {
    if (!IpOn()) return false;
    return IpDb::Instance().GetIpCategory(bit, buffer, size);
}

int32_t ThreatMaskCount() {
    if (!IpOn()) return 0;
    return IpDb::Instance().ThreatMaskCount(false);
}

uint32_t CurrentThreatCount() {
    if (!IpOn()) return 0;
    return IpDb::Instance().DatabaseRecordCount();
}

bool ThreatMaskFile(int32_t bit, char* buffer, uint32_t size) {
    if (!IpOn()) return false;
    return IpDbManager::Instance().ThreatMaskFile(bit, buffer, size);
}

// Whether a cycle was started is not reported: one may be running already.
bool IpLoadExisting() {
    if (!IpOn()) return false;
    IpDbManager::Instance().LoadExisting();
    return true;
}

bool IpCheckForUpdate() {
    if (!IpOn()) return false;
    IpDbManager::Instance().CheckForUpdate();
    return true;
}

bool GetIpDatabaseVersion(int32_t& major, int32_t& minor, int32_t& update) {
    major = 0;
    minor = 0;
    update = 0;
    if (!IpOn()) return false;
    return IpDb::Instance().GetDatabaseVersion(major, minor, update);
}

}  // namespace Orvex
