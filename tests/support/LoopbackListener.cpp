#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/StopEvent.h"

namespace OrvexTest {

namespace {
constexpr int kBacklog = 64;
}

LoopbackListener::~LoopbackListener() {
    Close();
}

bool LoopbackListener::IsLoopback(const std::string& address) {
    struct in_addr ip;
    return inet_pton(AF_INET, address.c_str(), &ip) == 1 && (ntohl(ip.s_addr) >> 24) == 127;
}

bool LoopbackListener::Listen(const std::string& address, uint16_t port, std::string* error) {
    Close();
    std::string where = address + ":" + std::to_string(port);
    auto fail = [&](const char* what) {
        m_lastErrno = errno;
        if (error) *error = std::string(what) + " " + where + ": " + strerror(errno);
        Close();
        return false;
    };
    if (!IsLoopback(address)) {
        errno = EADDRNOTAVAIL;
        return fail("refusing a non-loopback address");
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return fail("cannot make a socket for");
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(m_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
        return fail("cannot bind");
    if (listen(m_fd, kBacklog) != 0) return fail("cannot listen on");
    socklen_t len = sizeof(addr);
    getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    m_address = address;
    m_port = ntohs(addr.sin_port);
    return true;
}

int LoopbackListener::Accept(const StopEvent& stop, int timeoutMs) {
    struct pollfd p[2] = {{m_fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        if (m_fd < 0) return -1;
        int rc = poll(p, 2, timeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || p[1].revents) return -1;
        int fd = accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            return -1;
    }
}

void LoopbackListener::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool LoopbackListener::CanBind(const std::string& address, uint16_t port, std::string* error) {
    LoopbackListener probe;
    return probe.Listen(address, port, error);
}

std::vector<std::string> LoopbackListener::CandidateAddresses(const std::string& chosen, int first,
                                                              int last) {
    if (!chosen.empty()) return {chosen};
    std::vector<std::string> addresses;
    for (int i = first; i <= last; ++i) addresses.push_back("127.0.0." + std::to_string(i));
    return addresses;
}

}  // namespace OrvexTest
