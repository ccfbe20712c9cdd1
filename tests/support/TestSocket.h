// One TCP connection of a test peer or raw test client: timed reads and writes, plain or TLS
// (either side), ended early by an optional StopEvent.
// Owned by whoever made it; one thread drives it (the receive hook runs on that thread).
#ifndef ORVEX_TESTS_SUPPORT_TESTSOCKET_H
#define ORVEX_TESTS_SUPPORT_TESTSOCKET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace OrvexTest {

class StopEvent;

class TestSocket {
  public:
    enum class Result { Ok, Eof, Timeout, Stopped, Error };

    // Takes ownership of a connected socket and makes it non-blocking.
    explicit TestSocket(int fd, const StopEvent* stop = nullptr);
    ~TestSocket();
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    // A plain connection to a loopback address; null (with *error set) when refused or timed out.
    static std::unique_ptr<TestSocket> Connect(const std::string& address, uint16_t port,
                                               int timeoutMs, std::string* error = nullptr);
    // Waits until something accepts connections on address:port (a connection is made and closed).
    static bool WaitForPort(const std::string& address, uint16_t port, int timeoutMs);

    // Server side of a TLS handshake with `ctx` (kept referenced while the socket lives).
    bool StartTlsServer(ssl_ctx_st* ctx, int timeoutMs);
    // Client side, TLS 1.2, verifying the chain against the hashed CA directory and the name
    // `host` (a DNS name or an IP address); sends `host` as SNI when it is a name.
    bool StartTlsClient(const std::string& caDir, const std::string& host, int timeoutMs);

    // Server side: asks the client for a new handshake, presenting the certificate and key in
    // the PEM files from then on, and waits until it is done. Application data that arrives
    // meanwhile is kept for the next read.
    Result Renegotiate(const std::string& certPath, const std::string& keyPath, int timeoutMs);

    Result Send(const std::string& bytes, int timeoutMs);
    // At least one byte (appended to *out) unless the result is not Ok.
    Result ReadSome(std::string* out, int timeoutMs);
    Result ReadExactly(size_t count, std::string* out, int timeoutMs);
    // Up to and including the first `delimiter`; bytes after it stay for the next read.
    Result ReadUntil(const std::string& delimiter, std::string* out, int timeoutMs);
    // Everything until the peer closes; Ok at end of stream.
    Result ReadToEof(std::string* out, int timeoutMs);

    // TLS: sends close_notify first, so the other side reads a clean end of stream.
    void ShutdownWrite();
    // Closes with a reset (RST) instead of an orderly end.
    void Reset();
    // An orderly close; TLS: close_notify first. Bytes that already arrived are read (and passed
    // to the receive hook) first, so the close is not turned into a reset.
    void Close();
    // TLS: closes the socket without close_notify (the peer sees an unexpected end of stream).
    void CloseWithoutNotify();
    bool IsOpen() const { return m_fd >= 0; }
    bool IsTls() const { return m_ssl != nullptr; }
    int fd() const { return m_fd; }

    // Called with every byte as it comes off the connection (after decryption).
    void SetReceiveHook(std::function<void(const char*, size_t)> hook) { m_hook = std::move(hook); }
    // What went wrong last (handshake or system error text).
    const std::string& LastError() const { return m_error; }
    static const char* ResultName(Result result);

  private:
    using Clock = std::chrono::steady_clock;
    Result WaitFor(short events, Clock::time_point deadline);
    Result Fill(Clock::time_point deadline);
    Result Handshake(bool server, int timeoutMs);
    Result TakeBuffered(size_t count, std::string* out);
    void Release(bool notify, bool drain);

    int m_fd;
    const StopEvent* m_stop;
    ssl_st* m_ssl = nullptr;
    ssl_ctx_st* m_ctx = nullptr;
    std::string m_buffer;  // read from the connection, not yet handed out
    bool m_eof = false;
    std::function<void(const char*, size_t)> m_hook;
    std::string m_error;
};

}  // namespace OrvexTest

#endif
