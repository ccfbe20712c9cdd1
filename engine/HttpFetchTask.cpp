#include "engine/HttpFetchTask.h"

#include "core/Configuration.h"
#include "engine/Query.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr int kMillisecondsPerSecond = 1000;

}  // namespace

HttpFetchTask::HttpFetchTask(const char* name, const std::string& url)
    : m_name(name), m_watchTimer(0), m_progress(false) {
    m_location.Split(url);
    m_relay.SetTarget(this);
}

HttpFetchTask::~HttpFetchTask() {
    StopWatch();
    m_connection.SetEventHandler(nullptr);
    m_connection.Close();
}

bool HttpFetchTask::FollowsPoller() {
    return Query::IsPolling();
}

bool HttpFetchTask::DrivenByConnection() {
    return !TCPConnection::HasPoll() || FollowsPoller();
}

bool HttpFetchTask::Connect() {
    m_connection.UseSSL(m_location.Https());
    // A thread that must finish the exchange before it returns (a worker, a synchronous caller)
    // drives the steps itself while a poller is set; the loop must never call into this task.
    bool driven = DrivenByConnection();
    m_connection.SetEventHandler(driven ? &m_relay : nullptr);
    // Before the connect: a connect that fails at once may already have deleted the task.
    if (FollowsPoller()) StartWatch();
    if (driven) return m_connection.Open(m_location.Host(), m_location.Port(), false);
    if (!m_connection.Open(m_location.Host(), m_location.Port(), false)) {
        m_relay.OnError();
        return false;
    }
    return m_relay.OnWrite();
}

bool HttpFetchTask::OnWrite() {
    Log(5, "%s: OnWrite", m_name);
    m_http.SetConnection(&m_connection);
    if (!m_http.Get(m_location.Path().c_str(), false)) {
        OnError();
        return false;
    }
    return WaitForReply();
}

bool HttpFetchTask::WaitForReply() {
    m_progress = true;
    if (DrivenByConnection()) return m_connection.WaitForRead();
    return m_relay.OnRead();
}

void HttpFetchTask::StartWatch() {
    uint16_t seconds = Configuration::Instance().GetRcvTimeout();
    iPoll* poll = TCPConnection::GetPoll();
    if (seconds == 0 || poll == nullptr || m_watchTimer != 0) return;
    m_progress = true;
    m_watchTimer = poll->CreateTimer(seconds * kMillisecondsPerSecond, &WatchCallback, this, true);
}

void HttpFetchTask::StopWatch() {
    if (m_watchTimer == 0) return;
    iPoll* poll = TCPConnection::GetPoll();
    if (poll) poll->DestroyTimer(m_watchTimer);
    m_watchTimer = 0;
}

void HttpFetchTask::WatchCallback(void* arg, int /*id*/) {
    HttpFetchTask* task = static_cast<HttpFetchTask*>(arg);
    // OnError completes the task; the guard keeps it until this call is over.
    TaskCallGuard guard(task);
    if (task->m_progress) {
        task->m_progress = false;
        return;
    }
    Log(1, "%s: no progress from %s within %u s", task->m_name, task->m_location.Host().c_str(),
        static_cast<unsigned>(Configuration::Instance().GetRcvTimeout()));
    task->StopWatch();
    task->m_connection.Close();
    task->OnError();
}

}  // namespace Orvex
