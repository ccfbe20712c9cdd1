// A service that takes connections and never answers: a loopback socket that listens and never
// accepts, so the kernel completes each handshake and takes the request bytes. Or, with
// Handshakes::Dropped, one whose backlog a connection of its own fills, so that the kernel drops
// every further SYN and a connect to it never completes. Owned by the test; no thread.
#ifndef ORVEX_TESTS_SUPPORT_SILENTSERVICE_H
#define ORVEX_TESTS_SUPPORT_SILENTSERVICE_H

#include <cstdint>

namespace OrvexTest {

class SilentService {
  public:
    enum class Handshakes { Completed, Dropped };

    explicit SilentService(Handshakes handshakes = Handshakes::Completed);
    ~SilentService();
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    uint16_t port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_filler = -1;  // Dropped: the connection that fills the backlog
    uint16_t m_port = 0;
};

}  // namespace OrvexTest

#endif
