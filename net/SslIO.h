// A TLS 1.2 client session over a connected socket, started by the first write. Owned by its
// connection and used by one thread at a time; the shared client context behind every session is
// created once under a process-wide lock.
#ifndef ORVEX_NET_SSLIO_H
#define ORVEX_NET_SSLIO_H

#include <openssl/ssl.h>

#include <string>

#include "net/iIO.h"

namespace Orvex {

class SslIO : public iIO {
  public:
    SslIO() : m_session(nullptr), m_connected(false) {}
    ~SslIO() override;
    SslIO(const SslIO&) = delete;
    SslIO& operator=(const SslIO&) = delete;

    ssize_t Read(int fd, void* buffer, size_t length) override;
    ssize_t Write(int fd, const void* buffer, size_t length) override;
    // The name the server's certificate must carry; also sent as the server name indication.
    void SetHostName(const std::string& hostName) override { m_hostName = hostName; }
    // Drops the session without a closing alert.
    void Close() override;
    bool NeedsHandshake() const override { return !m_connected; }
    // The handshake and the certificate checks, as far as the socket allows; Failed is logged.
    IoStep Handshake(int fd) override;

    bool HasSession() const { return m_session != nullptr && m_connected; }

  private:
    // A new session from the shared context, or null (logged).
    static SSL* CreateSslSession();
    // A new session on fd with the host-name check; false is logged.
    bool BeginSession(int fd);
    // The whole handshake on a blocking socket; false is logged.
    bool SslConnect(int fd);
    ssize_t SslRead(void* buffer, size_t length);
    ssize_t SslWrite(const void* buffer, size_t length);
    // The failure of a read or write that returned rc, with errno set for the caller.
    ssize_t TransferFailed(int rc);
    // Logs the failure: the TLS library's queued error, else the system's, else code itself.
    static void LogSslError(int code);
    // Logs a refused server certificate with the verification error in words; false when the
    // certificate passed (or none came yet).
    bool LogVerifyFailure(SSL* session) const;

    SSL* m_session;
    // The handshake is over and the certificate checked: the session carries data.
    bool m_connected;
    std::string m_hostName;
};

}  // namespace Orvex

#endif
