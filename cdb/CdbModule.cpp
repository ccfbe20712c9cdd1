// The CDB module's hooks and the exported CDB functions.
// Each function checks its request and "EnableCDB", refuses what cannot be asked with status 6,
// and runs one task: queued with a callback, or to completion on the caller's stack.

#include <string>

#include "cdb/CdbConnectionTask.h"
#include "cdb/CdbStatsTask.h"
#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "core/PrivateAddress.h"
#include "engine/RunLookup.h"
#include "engine/Task.h"
#include "orvex/CdbLookup.h"
#include "orvex/IpUtil.h"
#include "url/TldCache.h"
#include "url/UrlTask.h"

namespace Orvex {

namespace {

constexpr int32_t kLowestThreatLevel = -1;  // any level
constexpr int32_t kHighestThreatLevel = 4;

// The sections a connection lookup of one kind refuses, one bit per CdbSection; a number outside
// 0 to 5 is not refused (it is sent as an empty section).
constexpr uint32_t Bit(CdbSection section) {
    return 1u << section;
}
constexpr uint32_t kUrlRefused = Bit(CdbIpClassC);
constexpr uint32_t kIpRefused = Bit(CdbDomain) | Bit(CdbOutlink) | Bit(CdbFile);
constexpr uint32_t kAppRefused =
    Bit(CdbVirtuallyHosted) | Bit(CdbOutlink) | Bit(CdbFile) | Bit(CdbApp);
constexpr uint32_t kFileRefused = Bit(CdbVirtuallyHosted) | Bit(CdbOutlink) | Bit(CdbFile);

bool SectionRefused(CdbSection section, uint32_t refused) {
    return section >= CdbVirtuallyHosted && section <= CdbIpClassC && (refused & Bit(section));
}

// Null requests and the module switched off are refused without a write.
template <typename Request>
bool Accepts(const Request* request) {
    return request && Configuration::Instance().CdbEnabled();
}

template <typename Request>
bool Invalid(Request& request) {
    request.status = StatusInvalid;
    return false;
}

// A public address: private and loopback ones are never asked about, by the one rule applied
// to the number the text stands for.
bool IsPublicAddress(const char* text) {
    return IsIp(text) && !IsPrivateOrLoopback(StringToIp(text));
}

// The clean host of url into host; host is unchanged when url is no valid URL.
bool TakeHost(const char* url, std::string& host) {
    std::string clean;
    if (!UrlTask::ExtractHost(url, clean, true)) return false;
    host = clean;
    return true;
}

// Starts the task of an accepted request. The status starts again from 0, so that a request
// record used before tells this lookup's result whatever path ends it.
template <typename TaskType, typename Request, typename Callback, typename... Args>
bool Run(Request* request, Callback callback, Args... args) {
    request->status = StatusPending;
    const bool queued = callback != nullptr;
    const bool result = RunLookupTask<TaskType>(queued, request, args..., callback);
    // A synchronous lookup that found no free connection never ran its exchange; it failed like
    // any other that could not reach the service. A queued one is no longer ours to touch.
    if (!queued && request->status == StatusPending) request->status = StatusFailed;
    return result;
}

template <typename Request, typename Callback>
bool RunStats(Request* request, void (*counter)(), Callback callback) {
    return Run<CdbStatsTask<Request>>(request, callback, counter);
}

struct ConnectionKind {
    const char* query;
    uint32_t refusedSections;
    // The item test; the URL kind also writes the request's host, which it sends.
    bool (*validItem)(CdbConnectionRequest& request);
    bool sendsHost;
};

bool ValidUrlItem(CdbConnectionRequest& request) {
    return TakeHost(request.item.c_str(), request.host);
}
bool ValidIpItem(CdbConnectionRequest& request) {
    return IsPublicAddress(request.item.c_str());
}
bool ValidNamedItem(CdbConnectionRequest& request) {
    return !request.item.empty();
}

const ConnectionKind kUrlConnections = {"geturlconnections", kUrlRefused, &ValidUrlItem, true};
const ConnectionKind kIpConnections = {"getipconnections", kIpRefused, &ValidIpItem, false};
const ConnectionKind kAppConnections = {"getappconnections", kAppRefused, &ValidNamedItem, false};
const ConnectionKind kFileConnections = {"getfileconnections", kFileRefused, &ValidNamedItem,
                                         false};

bool RunConnections(const ConnectionKind& kind, CdbConnectionRequest* request,
                    CdbConnectionCallback callback) {
    if (!Accepts(request)) return false;
    if (!IsValidThreatLevel(request->threat_level) ||
        SectionRefused(request->section, kind.refusedSections) || !kind.validItem(*request)) {
        return Invalid(*request);
    }
    return Run<CdbConnectionTask>(request, callback, kind.query, kind.sendsHost);
}

}  // namespace

bool InitializeCdb() {
    // The URL lookups take the host without "www." only where the public-suffix list says a
    // registrable domain follows; the URL module loads the list only when it is on itself.
    const Configuration& config = Configuration::Instance();
    if (config.CdbEnabled() && !config.UrlEnabled()) {
        TldCache::Instance().LoadSuffixList(config.GetTLDPath().c_str());
    }
    return true;
}

void ShutdownCdb() {}

bool IsValidThreatLevel(int32_t level) {
    return level >= kLowestThreatLevel && level <= kHighestThreatLevel;
}

bool CdbLookupUrlStats(CdbUrlStatsRequest* request, CdbUrlStatsCallback callback) {
    if (!Accepts(request)) return false;
    if (!UrlTask::IsTerminated(request->url) || !TakeHost(request->url, request->host)) {
        return Invalid(*request);
    }
    return RunStats(request, &Task::IncrementCdbUrl, callback);
}

bool CdbLookupIpStats(CdbIpStatsRequest* request, CdbIpStatsCallback callback) {
    if (!Accepts(request)) return false;
    if (!UrlTask::IsTerminated(request->ip) || !IsPublicAddress(request->ip)) {
        return Invalid(*request);
    }
    return RunStats(request, &Task::IncrementCdbIp, callback);
}

bool CdbLookupAppStats(CdbAppStatsRequest* request, CdbAppStatsCallback callback) {
    if (!Accepts(request)) return false;
    if (request->item.empty()) return Invalid(*request);
    return RunStats(request, &Task::IncrementCdbApp, callback);
}

bool CdbLookupFileStats(CdbFileStatsRequest* request, CdbFileStatsCallback callback) {
    if (!Accepts(request)) return false;
    if (request->item.empty()) return Invalid(*request);
    return RunStats(request, &Task::IncrementCdbFile, callback);
}

bool CdbLookupUrlConn(CdbConnectionRequest* request, CdbConnectionCallback callback) {
    return RunConnections(kUrlConnections, request, callback);
}

bool CdbLookupIpConn(CdbConnectionRequest* request, CdbConnectionCallback callback) {
    return RunConnections(kIpConnections, request, callback);
}

bool CdbLookupAppConn(CdbConnectionRequest* request, CdbConnectionCallback callback) {
    return RunConnections(kAppConnections, request, callback);
}

bool CdbLookupFileConn(CdbConnectionRequest* request, CdbConnectionCallback callback) {
    return RunConnections(kFileConnections, request, callback);
}

}  // namespace Orvex
