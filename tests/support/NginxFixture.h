// Debian's nginx as a child, serving a temporary directory over HTTP and HTTPS (TestCa) on ports
// 80 and 443 of a loopback address of its own, for download tests.
// Owned by the test, which drives it from one thread; nginx stops on destruction.
#ifndef ORVEX_TESTS_SUPPORT_NGINXFIXTURE_H
#define ORVEX_TESTS_SUPPORT_NGINXFIXTURE_H

#include <cstdint>
#include <string>

#include "tests/support/AddressLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

namespace OrvexTest {

class NginxFixture {
  public:
    struct Options {
        // Empty: the first of 127.0.0.40 to 127.0.0.59 that no other test process holds and
        // where both ports are free.
        std::string address;
        uint16_t httpPort = 80;
        uint16_t httpsPort = 443;
        TestCa::CertSet certSet = TestCa::CertSet::Localhost;
    };

    static constexpr const char* kNginxPath = "/usr/sbin/nginx";

    // Starts nginx and waits (10 s at most) until both ports accept. Never throws for a missing
    // program or a port it cannot bind: IsRunning() is then false and Error() says why.
    NginxFixture();
    explicit NginxFixture(Options options);
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    bool IsRunning() const { return m_running; }
    // Why it is not running: "cannot bind 127.0.0.40:80: Permission denied", "... not installed",
    // or nginx's own error log.
    const std::string& Error() const { return m_error; }

    const std::string& address() const { return m_address; }
    uint16_t HttpPort() const { return m_options.httpPort; }
    uint16_t HttpsPort() const { return m_options.httpsPort; }
    // The directory served as the document root.
    std::string Root() const;
    // Writes a file under the root (name may hold subdirectories, made as needed); its path.
    std::string WriteFile(const std::string& name, const std::string& bytes) const;
    // "http://127.0.0.40/name" or "https://127.0.0.40/name" (the port only when not the default).
    std::string Url(const std::string& name, bool https = false) const;
    std::string ErrorLog() const;
    // The access log with a line for every request answered so far (nginx writes a line only
    // after its reply went out, so it waits for that), without the lines of its own waiting.
    std::string AccessLog() const;

  private:
    bool StartOn(const std::string& address);
    std::string ErrorLogPath() const;

    Options m_options;
    AddressLock m_lock;  // released after nginx has stopped (members go in reverse order)
    TempDir m_dir;
    ChildProcess m_process;
    std::string m_address;
    std::string m_error;
    bool m_running = false;
};

}  // namespace OrvexTest

#endif
