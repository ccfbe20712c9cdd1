/*
 * Accepts a single loopback connection on its own thread, reads one framed request and hangs up
 * without replying. The constructor has the socket listening before the thread starts, so a client
 * can connect at once.
 */
#include "tests/support/VanishingService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace OrvexTest {

namespace {

bool ReadExactly(int fd, char* buffer, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, buffer + got, count - got);
        // End of stream, an error and a timeout all count as failure.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

VanishingService::VanishingService() {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 4) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on loopback";
    }
    // The port was left at 0 in bind, so the system chose one; getsockname filled it in.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

VanishingService::~VanishingService() {
    // Join comes first because Serve changes m_listener without a lock.
    m_thread.join();
    if (m_listener >= 0) close(m_listener);
}

void VanishingService::Serve() {
    timeval timeout{10, 0};
    setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    int fd = accept(m_listener, nullptr, nullptr);
    // Closed before the request is read, so the port already refuses connections when the client
    // sees the hang-up.
    close(m_listener);
    m_listener = -1;
    if (fd < 0) return;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // The frame: 4-byte word length, "process", 4-byte length, then that many bytes.
    char head[15];
    if (ReadExactly(fd, head, sizeof(head))) {
        uint32_t length = (uint8_t(head[11]) << 24) | (uint8_t(head[12]) << 16) |
                          (uint8_t(head[13]) << 8) | uint8_t(head[14]);
        std::vector<char> body(length);
        // Set before fd closes, so a client that has seen the end of stream finds served() true.
        m_served = ReadExactly(fd, body.data(), body.size());
    }
    close(fd);
}

}  // namespace OrvexTest
