/*
 * Turns one HTTP POST into a resumable exchange: Send starts it, Advance collects the body and
 * keeps a result code, and Receive hands both over and resets the reader for the next reply.
 */
#include "net/OrvexHttp.h"

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

int OrvexHttp::Send(const char* path, const char* request) {
    Log(5, "OrvexHttp: Send(%s)", path ? path : "(null)");
    // Returns before any state changes, so a reply already in progress survives a bad call.
    if (path == nullptr || request == nullptr) return kResultBadArguments;
    m_result = kReading;
    m_reply.clear();
    // Connection: close, so each request connects anew.
    return m_http.Post(path, request, false) ? kResultOk : kResultIoError;
}

int OrvexHttp::Advance() {
    if (m_result != kReading) return m_result;
    int64_t result = m_http.Receive(m_reply);
    if (result == Http::kPending) return kResultPending;
    if (result > 0) return m_result = kResultOk;
    m_reply.clear();
    const Http::Header& header = m_http.GetHeader();
    // The status is only logged; the code returned below depends on result alone, so -3 gives
    // kResultRefused whatever the status.
    if (header.status != 0 && header.status != 200)
        Log(1, "Http Lookup failed %d %s: %s", header.status, PeerText(header.reason).c_str(),
            PeerText(m_http.GetServerMessage()).c_str());
    if (result == -3) return m_result = kResultRefused;
    if (result == 0) return m_result = kResultEndOfStream;
    return m_result = kResultIoError;
}

int OrvexHttp::Receive(std::vector<char>& reply) {
    Log(5, "OrvexHttp: Receive");
    reply.clear();
    int result = Advance();
    // Leaves m_reply and m_result alone, so the next call continues the same partial body.
    if (result == kResultPending) return result;
    if (result == kResultOk) reply.swap(m_reply);
    m_reply.clear();
    m_result = kReading;
    return result;
}

int OrvexHttp::Lookup(const char* path, const char* request, std::vector<char>& reply) {
    int result = Send(path, request);
    if (result != kResultOk) return result;
    return Receive(reply);
}

}  // namespace Orvex
