#include "engine/DownloadFileTask.h"

#include <algorithm>
#include <cstring>

#include "core/PeerText.h"
#include "engine/TaskEventRelay.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

void LogAbandoned(const std::string& file) {
    Log(2, "DownloadFileTask: download of %s abandoned: the library is shutting down",
        file.c_str());
}

}  // namespace

DownloadFileTask::DownloadFileTask(const std::string& filePath, const std::string& url,
                                   void* context, Callback callback)
    : HttpFetchTask("DownloadFileTask", url),
      m_file(filePath),
      m_context(context),
      m_callback(callback),
      m_remaining(0),
      m_headerRead(false),
      m_output(std::make_shared<Output>()) {
    Log(5, "DownloadFileTask(%s, %s)", filePath.c_str(), PeerText(url).c_str());
}

DownloadFileTask::~DownloadFileTask() {}

bool DownloadFileTask::DoNetwork() {
    Log(5, "DownloadFileTask: DoNetwork");
    if (!Location().IsUsable() || m_file.empty()) {
        OnError();
        return false;
    }
    return Connect();
}

bool DownloadFileTask::OnRead() {
    if (!m_headerRead) {
        Log(5, "DownloadFileTask: init read");
        const int head = m_http.ReadHeader(true);
        // Under the poller the header may come in pieces: wait for the rest.
        if (head == Http::kPending) return WaitForReply();
        m_headerRead = true;
        if (head != 1) {
            m_connection.Close();
            return Finish(false);
        }
        m_remaining = m_http.GetHeader().contentLength;
        if (FollowsPoller()) m_connection.SetNonBlocking();
        if (!m_output->file.Open(m_file)) {
            m_connection.Close();
            return Finish(false);
        }
        if (m_output->file.Write(m_http.GetData(), m_http.GetDataLength()))
            m_remaining -= m_http.GetDataLength();
    }
    bool abandoned = false;
    while (m_output->file.Error() == 0 && m_remaining > 0) {
        if (!KeepRunning()) {
            abandoned = true;
            break;
        }
        ssize_t got = m_connection.Read(m_chunk, std::min<size_t>(m_remaining, sizeof m_chunk));
        if (got <= 0) break;
        if (!m_output->file.Write(m_chunk, static_cast<size_t>(got))) break;
        m_remaining -= static_cast<uint32_t>(got);
    }
    if (m_output->file.Error() != 0) {
        Log(1, "DownloadFileTask: error writing to file %s: %s", m_file.c_str(),
            strerror(m_output->file.Error()));
        m_output->file.Discard();
    } else if (abandoned) {
        LogAbandoned(m_file);
        m_output->file.Discard();
    } else if (m_remaining > 0) {
        if (m_connection.WouldBlock()) return WaitForReply();
        int error = m_connection.GetError();
        Log(1, "DownloadFileTask: error downloading file %s: %s", m_file.c_str(),
            error != 0 ? strerror(error) : "connection closed before the whole body arrived");
        m_output->file.Discard();
    } else {
        m_connection.Close();
        return Complete();
    }
    m_connection.Close();
    return Finish(false);
}

bool DownloadFileTask::Complete() {
    // The flush always ends: no stall watch while it runs.
    StopWatch();
    const std::shared_ptr<Output> output = m_output;
    auto commit = [output](const std::atomic<bool>& stop) {
        if (stop.load()) {
            LogAbandoned(output->file.Target());
            output->file.Discard();
            return;
        }
        output->committed = output->file.Commit();
    };
    if (!m_commit.Run(commit, &DownloadFileTask::CommitDoneCallback, this)) return true;
    return FinishCommit();
}

bool DownloadFileTask::FinishCommit() {
    const bool success = m_output->committed;
    if (success) Log(5, "DownloadFileTask: done");
    return Finish(success);
}

void DownloadFileTask::CommitDoneCallback(void* task) {
    DownloadFileTask* self = static_cast<DownloadFileTask*>(task);
    // Finish may delete the task (its callback may shut the library down): not before this call
    // is over.
    TaskCallGuard guard(self);
    self->FinishCommit();
}

void DownloadFileTask::OnError() {
    Log(5, "DownloadFileTask: OnError!");
    m_commit.Drop();
    m_connection.Close();
    m_output->file.Discard();
    Finish(false);
}

bool DownloadFileTask::Finish(bool success) {
    Callback callback = m_callback;
    void* context = m_context;
    m_callback = nullptr;
    m_context = nullptr;
    StopWatch();
    if (callback) callback(m_file.c_str(), context, success);
    SetDone(true);
    return success;
}

}  // namespace Orvex
