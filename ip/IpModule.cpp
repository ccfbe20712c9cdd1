// The IP module's start-up and shut-down hooks and the exported IP functions. Each function
// checks its arguments and "EnableIp" (and, for two lookups, "CloudLookups") and hands the work
// to the task or to IpDb.

#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "engine/RunLookup.h"
#include "ip/IpDb.h"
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
    if (!IpOn()) return true;
    IpDb::Instance().Init();
    return true;
}

void ShutdownIp() {
    // Also when the switch went off after the start: nothing of a former run stays behind.
    IpDb::Instance().Shutdown();
}

bool GetIpReputationInfo(IpInfo* records, uint32_t count, IpLookupCallback callback) {
    return RunLookup<IpReputationTask>(records, count, callback, true);
}

bool GetIpGeoInfo(IpInfo* records, uint32_t count, IpLookupCallback callback) {
    return RunLookup<IpGeoTask>(records, count, callback, true);
}

bool GetIpThreatInfo(IpInfo* records, uint32_t count, IpLookupCallback callback) {
    return RunLookup<IpThreatTask>(records, count, callback, false);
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

// The database files and their update belong to the IP database manager, which this build does
// not have yet: until it is wired in these answer as a failed call would.
bool ThreatMaskFile(int32_t /*bit*/, char* buffer, uint32_t size) {
    if (!IpOn() || !buffer || size == 0) return false;
    return false;
}

bool IpLoadExisting() {
    return false;
}

bool IpCheckForUpdate() {
    return false;
}

bool GetIpDatabaseVersion(int32_t& major, int32_t& minor, int32_t& update) {
    major = 0;
    minor = 0;
    update = 0;
    if (!IpOn()) return false;
    return IpDb::Instance().GetDatabaseVersion(major, minor, update);
}

}  // namespace Orvex
