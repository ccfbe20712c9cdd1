// The HTTP proxy tunnel of TCPConnection: where to connect, and the CONNECT exchange that runs on
// the raw socket before any TLS, so that TLS runs end to end through the tunnel.
#include <errno.h>
#include <modp_b64.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Configuration.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr size_t kLineBufferBytes = 2048;
constexpr size_t kMaxLineChars = kLineBufferBytes - 2;
constexpr size_t kCredentialBufferBytes = 2048;
// The longest "user:password" whose base64 text still fits the credential line.
constexpr size_t kMaxCredentialBytes = 1512;

// The decimal number after the line's first word and the blanks that follow it; 0 without one.
long NumberAfterFirstWord(const char* line) {
    const char* at = line;
    while (*at && *at != ' ' && *at != '\t') ++at;
    if (!*at) return 0;
    while (*at == ' ' || *at == '\t') ++at;
    long value = 0;
    while (*at >= '0' && *at <= '9' && value < 1000000000L) value = value * 10 + (*at++ - '0');
    return value;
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
    const char* host = m_server.GetName().c_str();
    const std::string& user = config.GetProxyUser();
    const std::string& password = config.GetProxyPassword();
    bool authenticate = !user.empty() && !password.empty();

    // Each line is formatted whole or not at all: a cut line would be a different request.
    std::string lines[5];
    size_t count = 0;
    char line[kLineBufferBytes];
    auto add = [&](int written) {
        if (written < 0 || static_cast<size_t>(written) > kMaxLineChars) return false;
        lines[count++].assign(line, static_cast<size_t>(written));
        return true;
    };
    bool formatted = add(snprintf(line, sizeof line, "CONNECT %s:%d HTTP/1.1\r\n", host, m_port)) &&
                     add(snprintf(line, sizeof line, "Host: %s:%d\r\n", host, m_port)) &&
                     add(snprintf(line, sizeof line, "Proxy-Connection: keep-alive\r\n"));
    if (formatted && authenticate) {
        std::string credentials = user + ":" + password;
        if (credentials.size() > kMaxCredentialBytes) {
            Log(1, "Proxy credentials for %s too long (maximum = %zu bytes)",
                config.GetProxyServer().c_str(), kMaxCredentialBytes);
            Close();
            return false;
        }
        char encoded[kCredentialBufferBytes];
        modp_b64_encode(encoded, credentials.data(), credentials.size());
        formatted = add(snprintf(line, sizeof line, "Proxy-Authorization: basic %s\r\n", encoded));
    }
    formatted = formatted && add(snprintf(line, sizeof line, "\r\n"));
    if (!formatted) {
        Log(1, "Proxy request line for %s too long", host);
        Close();
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (send(m_fd, lines[i].data(), lines[i].size(), MSG_NOSIGNAL) < 1) {
            m_lastError = errno;
            Close();
            return false;
        }
    }

    long status = 0;
    long bodyLength = 0;
    for (;;) {
        ssize_t got = RawReadLine(line, sizeof line);
        if (got < 1) {
            Log(1, "Error reading proxy response: %s",
                got == 0 ? "end of stream" : strerror(m_lastError));
            Close();
            return false;
        }
        if (line[0] == '\0') break;
        if (strncmp(line, "HTTP/1.", 7) == 0)
            status = NumberAfterFirstWord(line);
        else if (strncmp(line, "Content-Length:", 15) == 0)
            bodyLength = NumberAfterFirstWord(line);
    }
    while (bodyLength > 0) {
        size_t want = std::min<size_t>(static_cast<size_t>(bodyLength), sizeof line - 1);
        ssize_t got = recv(m_fd, line, want, 0);
        if (got < 0) {
            m_lastError = errno;
            Log(1, "Error reading proxy content: %s", strerror(m_lastError));
            Close();
            return false;
        }
        if (got == 0) {
            Log(1, "Unexpected EOF reading proxy content");
            Close();
            return false;
        }
        line[got] = '\0';
        Log(4, "Proxy Response: %s", line);
        bodyLength -= got;
    }
    if (status != 200) {
        Log(1, "Proxy server returned HTTP %d response to CONNECT", static_cast<int>(status));
        Close();
        return false;
    }
    return true;
}

ssize_t TCPConnection::RawReadLine(char* buffer, size_t size) {
    if (size == 0) return -1;
    size_t stored = 0;
    ssize_t last = 1;
    while (stored + 1 < size) {
        last = recv(m_fd, buffer + stored, 1, 0);
        if (last < 0 && errno == EINTR) continue;
        if (last != 1) {
            if (last < 0) m_lastError = errno;
            break;
        }
        if (buffer[stored++] == '\n') break;
    }
    size_t received = stored;
    buffer[stored] = '\0';
    while (stored > 0 && (buffer[stored - 1] == '\r' || buffer[stored - 1] == '\n'))
        buffer[--stored] = '\0';
    if (last <= 0) return last;
    return static_cast<ssize_t>(received);
}

}  // namespace Orvex
