#include "engine/DownloadFileTask.h"

#include <algorithm>
#include <cstring>

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

DownloadFileTask::DownloadFileTask(const std::string& filePath, const std::string& url,
                                   void* context, Callback callback)
    : HttpFetchTask("DownloadFileTask", url),
      m_file(filePath),
      m_context(context),
      m_callback(callback),
      m_remaining(0),
      m_headerRead(false) {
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
        if (!m_output.Open(m_file)) {
            m_connection.Close();
            return Finish(false);
        }
        if (m_output.Write(m_http.GetData(), m_http.GetDataLength()))
            m_remaining -= m_http.GetDataLength();
    }
    bool abandoned = false;
    while (m_output.Error() == 0 && m_remaining > 0) {
        if (!KeepRunning()) {
            abandoned = true;
            break;
        }
        ssize_t got = m_connection.Read(m_chunk, std::min<size_t>(m_remaining, sizeof m_chunk));
        if (got <= 0) break;
        if (!m_output.Write(m_chunk, static_cast<size_t>(got))) break;
        m_remaining -= static_cast<uint32_t>(got);
    }
    bool success = false;
    if (m_output.Error() != 0) {
        Log(1, "DownloadFileTask: error writing to file %s: %s", m_file.c_str(),
            strerror(m_output.Error()));
        m_output.Discard();
    } else if (abandoned) {
        Log(2, "DownloadFileTask: download of %s abandoned: the library is shutting down",
            m_file.c_str());
        m_output.Discard();
    } else if (m_remaining > 0) {
        if (m_connection.WouldBlock()) return WaitForReply();
        int error = m_connection.GetError();
        Log(1, "DownloadFileTask: error downloading file %s: %s", m_file.c_str(),
            error != 0 ? strerror(error) : "connection closed before the whole body arrived");
        m_output.Discard();
    } else {
        success = m_output.Commit();
        if (success) Log(5, "DownloadFileTask: done");
    }
    m_connection.Close();
    return Finish(success);
}

void DownloadFileTask::OnError() {
    Log(5, "DownloadFileTask: OnError!");
    m_connection.Close();
    m_output.Discard();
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
