/*
 * Binds a loopback socket to a port the kernel picks and leaves it listening, so every client is
 * handled by the kernel alone. In Dropped mode the constructor also connects a second socket to
 * the first, and both stay open until the destructor.
 */
#include "tests/support/SilentService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OrvexTest {

namespace {

// Connections the kernel completes without an accept.
constexpr int kBacklog = 16;

}  // namespace

SilentService::SilentService(Handshakes handshakes) {
    const bool dropped = handshakes == Handshakes::Dropped;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind() choose a free one; getsockname() then writes it back into the
    // same struct, which gives m_port and the filler's connect target.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_fd, dropped ? 0 : kBacklog) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on loopback";
        return;
    }
    m_port = ntohs(address.sin_port);
    if (!dropped) return;
    // A backlog of 0 holds one connection; once it is there the kernel drops further SYNs.
    m_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_filler < 0 || connect(m_filler, reinterpret_cast<sockaddr*>(&address), length) != 0)
        ADD_FAILURE() << "cannot fill the backlog";
}

SilentService::~SilentService() {
    if (m_filler >= 0) close(m_filler);
    if (m_fd >= 0) close(m_fd);
}

}  // namespace OrvexTest
