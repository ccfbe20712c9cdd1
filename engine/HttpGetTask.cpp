#include "engine/HttpGetTask.h"

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

const std::string& UrlOf(const HttpGetRequest* request) {
    static const std::string kNone;
    return request ? request->url : kNone;
}

}  // namespace

HttpGetTask::HttpGetTask(HttpGetRequest* request, Callback callback)
    : HttpFetchTask("HttpGetTask", UrlOf(request)), m_request(request), m_callback(callback) {
    if (request) Log(5, "HttpGetTask(%s)", PeerText(request->url).c_str());
}

HttpGetTask::~HttpGetTask() {}

bool HttpGetTask::DoNetwork() {
    Log(5, "HttpGetTask: DoNetwork");
    if (!Location().IsUsable()) {
        OnError();
        return false;
    }
    return Connect();
}

bool HttpGetTask::OnRead() {
    Log(5, "HttpGetTask: OnRead");
    if (!m_request) {
        StopWatch();
        SetDone(true);
        return false;
    }
    // Under the poller the reader takes what has arrived; the rest comes at the next readiness.
    const int head = m_http.ReadHeader(true);
    if (head == Http::kPending) return WaitForReply();
    const int64_t body = head == 1 ? m_http.ReceiveBody(m_request->data) : -1;
    if (body == Http::kPending) return WaitForReply();
    bool success = head == 1 && body >= 0;
    m_connection.Close();
    return Finish(success);
}

void HttpGetTask::OnError() {
    Log(5, "HttpGetTask: OnError!");
    m_connection.Close();
    Finish(false);
}

bool HttpGetTask::Finish(bool success) {
    HttpGetRequest* request = m_request;
    Callback callback = m_callback;
    m_request = nullptr;
    m_callback = nullptr;
    if (request) {
        request->status = success ? StatusCloud : StatusFailed;
        // A body cut short or refused is never handed on, not even in part.
        if (!success) request->data.clear();
    }
    StopWatch();
    if (callback) callback(request, success);
    SetDone(true);
    return success;
}

}  // namespace Orvex
