#include "net/OrvexHttp.h"

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

int OrvexHttp::Send(const char* path, const char* request) {
    Log(5, "OrvexHttp: Send(%s)", path ? path : "(null)");
    if (path == nullptr || request == nullptr) return kResultBadArguments;
    // Connection: close, so each request connects anew.
    return m_http.Post(path, request, false) ? kResultOk : kResultIoError;
}

int OrvexHttp::Receive(std::vector<char>& reply) {
    Log(5, "OrvexHttp: Receive");
    int64_t result = m_http.Receive(reply);
    if (result > 0) return kResultOk;
    const Http::Header& header = m_http.GetHeader();
    if (header.status != 0 && header.status != 200)
        Log(1, "Http Lookup failed %d %s: %s", header.status, PeerText(header.reason).c_str(),
            PeerText(m_http.GetServerMessage()).c_str());
    if (result == -3) return kResultRefused;
    if (result == 0) return kResultEndOfStream;
    return kResultIoError;
}

int OrvexHttp::Lookup(const char* path, const char* request, std::vector<char>& reply) {
    int result = Send(path, request);
    if (result != kResultOk) return result;
    return Receive(reply);
}

}  // namespace Orvex
