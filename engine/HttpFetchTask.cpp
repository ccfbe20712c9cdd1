#include "engine/HttpFetchTask.h"

#include "core/Configuration.h"
#include "engine/Query.h"
#include "engine/Threadpool.h"
#include "orvex/Log.h"

namespace Orvex {

HttpFetchTask::HttpFetchTask(const char* name, const std::string& url)
    : m_name(name), m_watch(&HttpFetchTask::OnStall, this) {
    m_location.Split(url);
    m_relay.SetTarget(this);
    m_http.SetRunning(this);
}

bool HttpFetchTask::KeepRunning() {
    return !Threadpool::Instance().IsStopping();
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
    if (FollowsPoller()) m_watch.Start();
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
    m_watch.Step();
    if (DrivenByConnection()) return m_connection.WaitForRead();
    return m_relay.OnRead();
}

void HttpFetchTask::StopWatch() {
    m_watch.Stop();
}

void HttpFetchTask::OnStall(void* arg) {
    HttpFetchTask* task = static_cast<HttpFetchTask*>(arg);
    // OnError completes the task; the guard keeps it until this call is over.
    TaskCallGuard guard(task);
    if (!task->m_connection.LogResolveStall())
        Log(1, "%s: no progress from %s within %u s", task->m_name,
            task->m_location.Host().c_str(),
            static_cast<unsigned>(Configuration::Instance().GetRcvTimeout()));
    task->m_connection.Close();
    task->OnError();
}

}  // namespace Orvex
