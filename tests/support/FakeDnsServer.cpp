#include "tests/support/FakeDnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "net/Resolver.h"

namespace OrvexTest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHeaderBytes = 12;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value >> 16));
    Put16(out, static_cast<uint16_t>(value));
}

// The question's name in dotted form, lower case; *end is where its type begins. False when
// the message holds no plain question.
bool ParseQuestion(const uint8_t* message, size_t size, std::string* name, size_t* end) {
    if (size < kHeaderBytes || Get16(message + 4) != 1) return false;
    size_t at = kHeaderBytes;
    name->clear();
    for (;;) {
        if (at >= size) return false;
        uint8_t length = message[at++];
        if (length == 0) break;
        if (length > 63 || at + length > size) return false;
        if (!name->empty()) name->push_back('.');
        for (size_t i = 0; i < length; ++i)
            name->push_back(static_cast<char>(tolower(message[at + i])));
        at += length;
    }
    if (at + 4 > size) return false;
    *end = at;
    return true;
}

}  // namespace

FakeDnsServer::FakeDnsServer() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("FakeDnsServer: cannot bind a loopback UDP port");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&FakeDnsServer::Serve, this);
}

FakeDnsServer::~FakeDnsServer() {
    m_stop.Signal();
    m_thread.join();
    close(m_fd);
}

void FakeDnsServer::Answer(const std::string& name, const std::string& address, uint32_t ttlSeconds,
                           int delayMs) {
    Entry entry;
    entry.addr = inet_addr(address.c_str());
    entry.ttl = ttlSeconds;
    entry.delayMs = delayMs;
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[name] = entry;
}

void FakeDnsServer::Ignore(const std::string& name) {
    Entry entry;
    entry.silent = true;
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[name] = entry;
}

int FakeDnsServer::Queries(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_queries.find(name);
    return found == m_queries.end() ? 0 : found->second;
}

int FakeDnsServer::TotalQueries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    int total = 0;
    for (const auto& entry : m_queries) total += entry.second;
    return total;
}

std::string FakeDnsServer::Server() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

void FakeDnsServer::Serve() {
    struct Reply {
        Clock::time_point due;
        sockaddr_in peer;
        std::vector<uint8_t> bytes;
    };
    std::vector<Reply> late;
    for (;;) {
        int waitMs = -1;
        const Clock::time_point now = Clock::now();
        for (auto it = late.begin(); it != late.end();) {
            if (it->due <= now) {
                sendto(m_fd, it->bytes.data(), it->bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&it->peer), sizeof it->peer);
                it = late.erase(it);
                continue;
            }
            int ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1);
            if (waitMs < 0 || ms < waitMs) waitMs = ms;
            ++it;
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        if (poll(fds, 2, waitMs) < 0) continue;
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        uint8_t message[512];
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        ssize_t got = recvfrom(m_fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&peer),
                               &peerLength);
        std::string name;
        size_t end = 0;
        if (got <= 0 || !ParseQuestion(message, static_cast<size_t>(got), &name, &end)) continue;
        const uint16_t type = Get16(message + end);
        Entry entry;
        bool known;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_queries[name];
            auto found = m_entries.find(name);
            known = found != m_entries.end();
            if (known) entry = found->second;
        }
        if (entry.silent) continue;
        const bool answer = known && type == kTypeA;
        std::vector<uint8_t> reply(message, message + end + 4);
        // Flags: a response to a recursive query, recursion available; NXDOMAIN for unknown names.
        reply[2] = static_cast<uint8_t>(0x80 | (message[2] & 0x01));
        reply[3] = static_cast<uint8_t>(0x80 | (known ? 0 : 3));
        reply[6] = 0;
        reply[7] = answer ? 1 : 0;
        for (size_t i = 8; i < kHeaderBytes; ++i) reply[i] = 0;
        if (answer) {
            Put16(reply, 0xC00C);  // the question's name
            Put16(reply, kTypeA);
            Put16(reply, kClassIn);
            Put32(reply, entry.ttl);
            Put16(reply, 4);
            const uint8_t* addr = reinterpret_cast<const uint8_t*>(&entry.addr);
            reply.insert(reply.end(), addr, addr + 4);
        }
        Reply pending{Clock::now() + std::chrono::milliseconds(entry.delayMs), peer, reply};
        if (entry.delayMs > 0)
            late.push_back(pending);
        else
            sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                   sizeof peer);
    }
}

ScopedTestResolver::ScopedTestResolver(const FakeDnsServer& server, int timeoutMs, int tries) {
    Orvex::Resolver::Instance().UseServersForTest(server.Server(), timeoutMs, tries);
}

ScopedTestResolver::~ScopedTestResolver() {
    Orvex::Resolver::Instance().UseServersForTest("", 0, 0);
}

}  // namespace OrvexTest
