// A framed service that reads one whole request, stops listening and closes the connection: the
// query's reconnect after the end of stream is then refused. Owned by the test; its one thread
// (which gives up after 10 s without a connection) is joined by the destructor.
#ifndef ORVEX_TESTS_SUPPORT_VANISHINGSERVICE_H
#define ORVEX_TESTS_SUPPORT_VANISHINGSERVICE_H

#include <atomic>
#include <cstdint>
#include <thread>

namespace OrvexTest {

class VanishingService {
  public:
    VanishingService();
    ~VanishingService();
    VanishingService(const VanishingService&) = delete;
    VanishingService& operator=(const VanishingService&) = delete;

    uint16_t port() const { return m_port; }
    // A whole request was read.
    bool served() const { return m_served.load(); }

  private:
    void Serve();

    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_served{false};
};

}  // namespace OrvexTest

#endif
