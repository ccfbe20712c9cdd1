// A listening socket on a loopback address (127.0.0.0/8 only), ephemeral port by default, whose
// Accept a StopEvent can end. Owned by the peer that accepts on it; one thread uses it.
#ifndef ORVEX_TESTS_SUPPORT_LOOPBACKLISTENER_H
#define ORVEX_TESTS_SUPPORT_LOOPBACKLISTENER_H

#include <cstdint>
#include <string>
#include <vector>

namespace OrvexTest {

class StopEvent;

class LoopbackListener {
  public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Binds and listens; port 0 takes an ephemeral port. Refuses any address outside 127.0.0.0/8.
    // On failure *error says why ("cannot bind 127.0.0.23:80: Permission denied").
    bool Listen(const std::string& address, uint16_t port, std::string* error);
    // A connected socket (non-blocking, close-on-exec), or -1 when stopped, timed out (-1 waits
    // for ever) or failed.
    int Accept(const StopEvent& stop, int timeoutMs = -1);
    void Close();

    bool IsListening() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // errno of the last failed Listen (EACCES: no right to bind a port below 1024).
    int LastErrno() const { return m_lastErrno; }
    const std::string& address() const { return m_address; }
    uint16_t port() const { return m_port; }

    // Whether address:port can be bound now (the socket is closed again); for fixtures of
    // programs that bind the port themselves, to report a clear reason before starting them.
    static bool CanBind(const std::string& address, uint16_t port, std::string* error);
    static bool IsLoopback(const std::string& address);
    // The addresses a fixture may take: only `chosen` when it is set, else 127.0.0.<first> to
    // 127.0.0.<last> in order.
    static std::vector<std::string> CandidateAddresses(const std::string& chosen, int first,
                                                       int last);

  private:
    int m_fd = -1;
    std::string m_address;
    uint16_t m_port = 0;
    int m_lastErrno = 0;
};

}  // namespace OrvexTest

#endif
