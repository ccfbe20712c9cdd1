// A fast stand-in for the cloud service on loopback, for benchmarks that must see the library's
// cost rather than the service's: every framed request it reads (a name and a body, each behind
// its 32-bit big-endian length) is answered with the same reply bytes, given at construction.
// One thread accepts and one blocking thread serves each connection. Built and destroyed by one
// thread; the serving threads touch nothing but their socket and the reply.
#ifndef ORVEX_BENCH_STANDINSERVICE_H
#define ORVEX_BENCH_STANDINSERVICE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OrvexBench {

// Reads exactly count bytes; false at the end of the stream or on an error.
inline bool ReadExactly(int fd, char* buffer, size_t count) {
    while (count > 0) {
        const ssize_t n = read(fd, buffer, count);
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// A 32-bit big-endian length read from the stream; false at its end.
inline bool ReadLength(int fd, uint32_t& length) {
    unsigned char bytes[4];
    if (!ReadExactly(fd, reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
    length = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
             bytes[3];
    return true;
}

// A connected TCP socket with Nagle off to a loopback address (dotted quad), or -1.
inline int ConnectLoopback(uint16_t port, const char* address = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class StandInService {
  public:
    // reply: the whole reply as written, its length word included.
    explicit StandInService(std::string reply) : m_reply(std::move(reply)) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listener, kBacklog) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~StandInService() {
        // Shutting the sockets down ends every blocking accept and read.
        shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable()) m_acceptor.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int fd : m_connections) shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& server : m_servers) server.join();
        for (int fd : m_connections) close(fd);
        close(m_listener);
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    // 0 when the service could not start.
    uint16_t port() const { return m_port; }

  private:
    static constexpr int kBacklog = 64;

    void Accept() {
        for (;;) {
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(fd);
            m_servers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        std::vector<char> buffer;
        for (;;) {
            uint32_t length = 0;
            // The name, then the body.
            for (int part = 0; part < 2; ++part) {
                if (!ReadLength(fd, length)) return;
                buffer.resize(length);
                if (!ReadExactly(fd, buffer.data(), length)) return;
            }
            if (!WriteAll(fd, m_reply.data(), m_reply.size())) return;
        }
    }

    const std::string m_reply;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;  // guards the two lists while the acceptor adds to them
    std::vector<int> m_connections;
    std::vector<std::thread> m_servers;
};

}  // namespace OrvexBench

#endif
