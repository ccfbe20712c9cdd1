/*
 * Feeds socket readiness to the carrier's Advance, calls the user's handler only once a result is
 * there, and picks the carrier by port.
 */
#include "net/OrvexProtocol.h"

#include "net/OrvexHttp.h"
#include "net/OrvexStream.h"

namespace Orvex {

OrvexProtocol::OrvexProtocol(bool ssl)
    : m_connection(ssl), m_attached(false), m_user(nullptr), m_progress(nullptr) {}

bool OrvexProtocol::OnRead() {
    if (Advance() == kResultPending) {
        if (m_progress) m_progress->Step();
        return m_connection.WaitForRead();
    }
    // Failures come here too; the carrier keeps its result, so a Receive called from the handler
    // returns it without reading again.
    return m_user ? m_user->OnRead() : false;
}

int OrvexProtocol::Send(const char* /*path*/, const char* /*request*/) {
    return kResultBadArguments;
}

int OrvexProtocol::Receive(std::vector<char>& /*reply*/) {
    return kResultBadArguments;
}

OrvexProtocol* OrvexProtocol::GetProtocol(uint16_t port) {
    if (port == 80) return new OrvexHttp(false);
    if (port == 443) return new OrvexHttp(true);
    return new OrvexStream(false);
}

}  // namespace Orvex
