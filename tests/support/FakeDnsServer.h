// A DNS server for the tests, on a loopback UDP port of its own: answers A queries for the names
// it was given (at once, late, or never), NXDOMAIN for any other, and counts the queries for each
// name. A thread of its own serves it; the calls are safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKEDNSSERVER_H
#define ORVEX_TESTS_SUPPORT_FAKEDNSSERVER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/StopEvent.h"

namespace OrvexTest {

class FakeDnsServer {
  public:
    FakeDnsServer();
    ~FakeDnsServer();
    FakeDnsServer(const FakeDnsServer&) = delete;
    FakeDnsServer& operator=(const FakeDnsServer&) = delete;

    // The name's A record (dotted address) with this TTL, sent delayMs after the query.
    void Answer(const std::string& name, const std::string& address, uint32_t ttlSeconds = 60,
                int delayMs = 0);
    // Queries for the name are read and never answered.
    void Ignore(const std::string& name);

    int Queries(const std::string& name) const;
    int TotalQueries() const;
    uint16_t port() const { return m_port; }
    // "127.0.0.1:port", as a resolver's server list.
    std::string Server() const;

  private:
    struct Entry {
        bool silent = false;
        uint32_t addr = 0;  // network byte order
        uint32_t ttl = 0;
        int delayMs = 0;
    };

    void Serve();

    int m_fd = -1;
    StopEvent m_stop;
    uint16_t m_port = 0;
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
    std::map<std::string, int> m_queries;
    std::thread m_thread;
};

// Points the library's resolver at a test server for the life of this object (no search
// domains; by default one try of 5 s, longer than the bounds the tests' connections have), then
// back at the system's settings; the cache is forgotten both ways.
class ScopedTestResolver {
  public:
    explicit ScopedTestResolver(const FakeDnsServer& server, int timeoutMs = 5000, int tries = 1);
    ~ScopedTestResolver();
    ScopedTestResolver(const ScopedTestResolver&) = delete;
    ScopedTestResolver& operator=(const ScopedTestResolver&) = delete;
};

}  // namespace OrvexTest

#endif
