// A service that takes connections and never answers: a loopback socket that listens and never
// accepts, so the kernel completes each handshake and takes the request bytes. Owned by the test;
// no thread.
#ifndef ORVEX_TESTS_SUPPORT_SILENTSERVICE_H
#define ORVEX_TESTS_SUPPORT_SILENTSERVICE_H

#include <cstdint>

namespace OrvexTest {

class SilentService {
  public:
    SilentService();
    ~SilentService();
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    uint16_t port() const { return m_port; }

  private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace OrvexTest

#endif
