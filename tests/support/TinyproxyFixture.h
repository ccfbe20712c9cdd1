// Debian's tinyproxy as a child on an ephemeral port of 127.0.0.1, with Basic authorisation and
// CONNECT limited to the test's ports, for proxy-tunnel tests.
// Owned by the test, which drives it from one thread; tinyproxy stops on Stop or destruction.
#ifndef ORVEX_TESTS_SUPPORT_TINYPROXYFIXTURE_H
#define ORVEX_TESTS_SUPPORT_TINYPROXYFIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {

class TinyproxyFixture {
  public:
    struct Options {
        // Both set: a "BasicAuth" line. tinyproxy 1.11 then answers a CONNECT without
        // credentials with 407, and one with wrong credentials with 401 (not 407).
        std::string user = "proxyuser";
        std::string password = "proxypass";
        // CONNECT targets allowed; tinyproxy allows every port when this is empty.
        std::vector<uint16_t> connectPorts;
        std::vector<std::string> extraLines;  // more configuration lines, as written
    };

    static constexpr const char* kTinyproxyPath = "/usr/bin/tinyproxy";

    // Starts tinyproxy and waits (10 s at most) for its port. Never throws: IsRunning() is false
    // and Error() says why when it cannot start.
    TinyproxyFixture();
    explicit TinyproxyFixture(Options options);
    ~TinyproxyFixture();
    TinyproxyFixture(const TinyproxyFixture&) = delete;
    TinyproxyFixture& operator=(const TinyproxyFixture&) = delete;

    bool IsRunning() const { return m_running; }
    const std::string& Error() const { return m_error; }
    // Ends the proxy early, for the "proxy not running" case; its port then refuses.
    void Stop();

    const std::string& address() const { return m_address; }
    uint16_t port() const { return m_port; }
    const std::string& user() const { return m_options.user; }
    const std::string& password() const { return m_options.password; }
    std::string Log() const;

  private:
    bool StartOnce();

    Options m_options;
    TempDir m_dir;
    ChildProcess m_process;
    const std::string m_address = "127.0.0.1";
    uint16_t m_port = 0;
    std::string m_error;
    bool m_running = false;
};

}  // namespace OrvexTest

#endif
