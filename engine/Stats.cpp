#include "engine/Stats.h"

#include <cstring>
#include <ctime>

#include "engine/Query.h"
#include "engine/StatsTask.h"
#include "engine/Task.h"
#include "engine/TaskManager.h"
#include "net/Http.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// After an accepted reply the next exchange waits at least this long.
constexpr int64_t kExchangeIntervalSeconds = 3600;

}  // namespace

Stats& Stats::Instance() {
    // Never destroyed: the background thread may still report while the process exits.
    static Stats* instance = new Stats();
    return *instance;
}

Stats::Stats()
    : m_major(0),
      m_minor(0),
      m_lastCheck(0),
      m_checked(false),
      m_start(Now()),
      m_callback(nullptr),
      m_latest(),
      m_hasLatest(false) {}

int64_t Stats::Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec);
}

bool Stats::Initialize() {
    ScopedLock lock(&m_lock);
    m_major = 0;
    m_minor = 0;
    m_start = Now();
    m_lastCheck = 0;
    m_checked = false;
    m_hasLatest = false;
    return true;
}

void Stats::SetUpdateCallback(StatsUpdateCallback callback) {
    ScopedLock lock(&m_lock);
    m_callback = callback;
    if (m_callback && m_hasLatest) m_callback(m_latest);
}

int32_t Stats::GetMajor() {
    ScopedLock lock(&m_lock);
    return m_major;
}

int32_t Stats::GetMinor() {
    ScopedLock lock(&m_lock);
    return m_minor;
}

void Stats::GetValues(StatsData& data, bool reset) {
    int32_t c[Task::kStatsCount];
    Task::GetStats(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12],
                   c[13], c[14], c[15], c[16], c[17], c[18], c[19], reset);
    int32_t* v = data.value;
    v[kCs] = 0;
    v[kTr] = 0;
    v[kUt] = 0;
    v[kFl] = 0;
    v[kCache] = c[0];
    v[kCloud] = c[1];
    v[kNetQueries] = c[3];
    v[kDb] = c[2];
    v[kUncategorized] = c[4];
    v[kMaxQueue] = static_cast<int32_t>(TaskManager::Instance().GetMaxQueue(reset));
    v[kNetErrors] = static_cast<int32_t>(TCPConnection::GetErrorCount(reset));
    v[kHttpErrors] = static_cast<int32_t>(Http::GetErrorCount(reset));
    v[kBadReplies] = static_cast<int32_t>(Query::GetErrorCount(reset));
    {
        ScopedLock lock(&m_lock);
        v[kMajor] = m_major;
        v[kMinor] = m_minor;
        v[kSeconds] = static_cast<int32_t>(Now() - m_start);
    }
    for (int i = 5; i < Task::kStatsCount; ++i) v[kFirstLookupCounter + i - 5] = c[i];
}

void Stats::Update(const StatsRequest& request) {
    ScopedLock lock(&m_lock);
    bool newer = request.major > m_major || (request.major == m_major && request.minor > m_minor);
    if (newer) {
        Log(3, "Updating ZadurOzezo to version %d.%d", request.major, request.minor);
        m_major = request.major;
        m_minor = request.minor;
        m_latest = request;
        m_hasLatest = true;
        if (m_callback) m_callback(m_latest);
    }
    m_lastCheck = Now();
    m_checked = true;
}

void Stats::CheckForUpdate() {
    int32_t major = 0;
    int32_t minor = 0;
    {
        ScopedLock lock(&m_lock);
        if (m_checked && m_lastCheck + kExchangeIntervalSeconds > Now()) return;
        major = m_major;
        minor = m_minor;
    }
    Log(3, "Checking for ZadurOzezo update (%d.%d)", major, minor);
    StatsTask task;
    TaskManager::Instance().Execute(&task);
}

}  // namespace Orvex
