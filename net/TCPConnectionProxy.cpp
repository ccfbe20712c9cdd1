// The HTTP proxy tunnel of TCPConnection: where to connect, and the CONNECT exchange.
#include <errno.h>
#include <modp_b64.h>
#include <stdarg.h>
#include <stdio.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Configuration.h"
#include "core/PeerText.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// Each request line is formatted into this buffer, and each reply line and body piece read into
// it; the last byte is always NUL.
constexpr size_t kLineBufferBytes = 2048;
// Holds the base64 text of "user:password".
constexpr size_t kCredentialBufferBytes = 2048;
// The longest "user:password" whose base64 text fits the credential buffer and whose
// authorisation line fits the line buffer.
constexpr size_t kMaxCredentialBytes = 1512;
static_assert(modp_b64_encode_len(kMaxCredentialBytes) <= kCredentialBufferBytes,
              "credentials must fit the credential buffer");
// The most of a refused tunnel's reply body that is logged, and at what level.
constexpr size_t kLoggedReplyBytes = 4096;
constexpr int kProxyReplyLogLevel = 4;
// Shown in place of an error text when the proxy closed instead of failing a read.
constexpr const char kProxyClosedText[] = "Connection closed by proxy";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The decimal number after the line's first word and the blanks that follow it: 0 without a
// blank or a digit there. Saturates instead of overflowing on a proxy's absurd number.
uint64_t NumberAfterFirstWord(const char* line) {
    constexpr uint64_t kLimit = UINT64_MAX / 10 - 10;
    const char* p = line;
    while (*p && !IsBlank(*p)) ++p;
    while (IsBlank(*p)) ++p;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value >= kLimit) return UINT64_MAX;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    return value;
}

// A send that the kernel cut short or a signal interrupted is continued, so a request line never
// reaches the proxy in part. Returns false on failure or when the proxy took nothing.
bool SendAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t count = send(fd, bytes, length, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count < 1) return false;
        bytes += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

ssize_t ReceiveSome(int fd, char* buffer, size_t length) {
    for (;;) {
        ssize_t count = recv(fd, buffer, length, 0);
        if (count >= 0 || errno != EINTR) return count;
    }
}

// Formats one request line into the line buffer and sends it. A line that would not fit is not
// sent cut short: the request would no longer say what the connection asked for.
bool SendLine(int fd, const std::string& host, char* line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool SendLine(int fd, const std::string& host, char* line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, kLineBufferBytes - 1, format, args);
    va_end(args);
    line[kLineBufferBytes - 1] = '\0';
    if (length < 0 || static_cast<size_t>(length) >= kLineBufferBytes - 1) {
        Log(1, "Proxy request for host %s does not fit in %zu bytes", host.c_str(),
            kLineBufferBytes - 2);
        return false;
    }
    return SendAll(fd, line, static_cast<size_t>(length));
}

// Logs the part of the reply body that was kept, once it is all in: only the whole text shows
// every piece of a secret that a proxy echoed back (in its body, in as many reads as it likes).
void LogProxyReply(std::string& text, const char* credentials, const std::string& password) {
    if (text.empty() || LogLevel() < kProxyReplyLogLevel) return;
    BlotSecret(text, credentials);
    BlotSecret(text, password);
    Log(kProxyReplyLogLevel, "Proxy Response: %s", PeerText(text, kLoggedReplyBytes).c_str());
}

}  // namespace

bool TCPConnection::IsProxied() const {
    const Configuration& config = Configuration::Instance();
    return config.ProxyEnabled() && !config.GetProxyServer().empty() &&
           config.GetProxyServerPort() != 0;
}

bool TCPConnection::SetupProxy(sockaddr_in& address) {
    const Configuration& config = Configuration::Instance();
    if (config.GetProxyServer().empty() || config.GetProxyServerPort() == 0) return true;
    // Refused before any traffic: cut credentials would only earn the proxy's refusal.
    size_t credentialBytes = config.GetProxyUser().size() + 1 + config.GetProxyPassword().size();
    if (!config.GetProxyUser().empty() && !config.GetProxyPassword().empty() &&
        credentialBytes > kMaxCredentialBytes) {
        Log(1, "Proxy credentials for %s are %zu bytes long, more than the %zu allowed",
            config.GetProxyServer().c_str(), credentialBytes, kMaxCredentialBytes);
        ++s_errors;
        return false;
    }
    // Resolved at every connect, so a proxy that moved is found again.
    if (!m_proxy.Resolve(config.GetProxyServer())) {
        ++s_errors;
        return false;
    }
    address.sin_port = htons(config.GetProxyServerPort());
    address.sin_addr.s_addr = m_proxy.GetAddr();
    return true;
}

bool TCPConnection::ConnectToProxy() {
    const Configuration& config = Configuration::Instance();
    const std::string& host = m_server.GetName();
    const std::string& user = config.GetProxyUser();
    const std::string& password = config.GetProxyPassword();
    char line[kLineBufferBytes];
    char credentials[kCredentialBufferBytes] = "";

    // Plain sends on the descriptor: TLS, if any, starts inside the tunnel.
    bool sent = SendLine(m_fd, host, line, "CONNECT %s:%d HTTP/1.1\r\n", host.c_str(), m_port) &&
                SendLine(m_fd, host, line, "Host: %s:%d\r\n", host.c_str(), m_port) &&
                SendLine(m_fd, host, line, "Proxy-Connection: keep-alive\r\n");
    if (sent && !user.empty() && !password.empty()) {
        // SetupProxy refused longer credentials, so both buffers hold them.
        char plain[kMaxCredentialBytes + 1];
        size_t plainLength = user.size() + 1 + password.size();
        memcpy(plain, user.data(), user.size());
        plain[user.size()] = ':';
        memcpy(plain + user.size() + 1, password.data(), password.size());
        modp_b64_encode(credentials, plain, plainLength);
        sent = SendLine(m_fd, host, line, "Proxy-Authorization: basic %s\r\n", credentials);
    }
    if (sent) sent = SendLine(m_fd, host, line, "\r\n");
    if (!sent) {
        Close();
        return false;
    }

    int status = 0;
    uint64_t bodyBytes = 0;
    for (;;) {
        ssize_t count = RawReadLine(line, sizeof line);
        if (count < 1) {
            m_lastError = count < 0 ? errno : 0;
            Log(1, "Error reading proxy response: %s",
                count < 0 ? strerror(m_lastError) : kProxyClosedText);
            Close();
            return false;
        }
        if (line[0] == '\0') break;
        if (strncmp(line, "HTTP/1.", 7) == 0) {
            status = static_cast<int>(std::min<uint64_t>(NumberAfterFirstWord(line), INT_MAX));
        } else if (strncasecmp(line, "Content-Length:", 15) == 0) {
            // Header names are case-insensitive; a body left unread would pass for tunnel data.
            bodyBytes = NumberAfterFirstWord(line);
        }
    }

    std::string body;  // as much as is logged, and one byte more to show the cut
    while (bodyBytes > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(bodyBytes, kLineBufferBytes - 1));
        ssize_t count = ReceiveSome(m_fd, line, want);
        if (count < 0) {
            m_lastError = errno;
            LogProxyReply(body, credentials, password);
            Log(1, "Error reading proxy content: %s", strerror(m_lastError));
            Close();
            return false;
        }
        if (count == 0) {
            LogProxyReply(body, credentials, password);
            Log(1, "Unexpected EOF reading proxy content");
            Close();
            return false;
        }
        size_t kept = std::min(static_cast<size_t>(count), kLoggedReplyBytes + 1 - body.size());
        body.append(line, kept);
        bodyBytes -= static_cast<uint64_t>(count);
    }
    LogProxyReply(body, credentials, password);

    if (status != 200) {
        Log(1, "Proxy server returned HTTP %d response to CONNECT", status);
        Close();
        return false;
    }
    return true;
}

ssize_t TCPConnection::RawReadLine(char* buffer, size_t size) {
    if (size == 0) return -1;
    size_t stored = 0;
    ssize_t count = 1;
    while (stored + 1 < size) {
        count = ReceiveSome(m_fd, buffer + stored, 1);
        if (count != 1) break;
        if (buffer[stored++] == '\n') break;
    }
    size_t end = stored;
    while (end > 0 && (buffer[end - 1] == '\r' || buffer[end - 1] == '\n')) --end;
    buffer[end] = '\0';
    if (count < 1) return count;
    return static_cast<ssize_t>(stored);
}

}  // namespace Orvex
