// The HTTP proxy tunnel of TCPConnection: where to connect, and the CONNECT request. The reply is
// read by ProxyReply as the connection's set-up goes.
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

#include "core/Configuration.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// Each request line is formatted into this buffer; the last byte is always NUL.
constexpr size_t kLineBufferBytes = 2048;
// Holds the base64 text of "user:password".
constexpr size_t kCredentialBufferBytes = 2048;
// The longest "user:password" whose base64 text fits the credential buffer and whose
// authorisation line fits the line buffer.
constexpr size_t kMaxCredentialBytes = 1512;
static_assert(modp_b64_encode_len(kMaxCredentialBytes) <= kCredentialBufferBytes,
              "credentials must fit the credential buffer");

// Formats one request line onto the request. A line that would not fit the line buffer is not
// sent cut short: the request would no longer say what the connection asked for.
bool AppendLine(std::string& request, const std::string& host, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool AppendLine(std::string& request, const std::string& host, const char* format, ...) {
    char line[kLineBufferBytes];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, kLineBufferBytes - 1, format, args);
    va_end(args);
    line[kLineBufferBytes - 1] = '\0';
    if (length < 0 || static_cast<size_t>(length) >= kLineBufferBytes - 1) {
        Log(1, "Proxy request for host %s does not fit in %zu bytes", host.c_str(),
            kLineBufferBytes - 2);
        memset(line, 0, sizeof line);
        return false;
    }
    request.append(line, static_cast<size_t>(length));
    memset(line, 0, sizeof line);
    return true;
}

}  // namespace

bool TCPConnection::IsProxied() const {
    const Configuration& config = Configuration::Instance();
    return config.ProxyEnabled() && !config.GetProxyServer().empty() &&
           config.GetProxyServerPort() != 0;
}

bool TCPConnection::ProxyCredentialsFit() const {
    const Configuration& config = Configuration::Instance();
    size_t credentialBytes = config.GetProxyUser().size() + 1 + config.GetProxyPassword().size();
    if (config.GetProxyUser().empty() || config.GetProxyPassword().empty() ||
        credentialBytes <= kMaxCredentialBytes)
        return true;
    Log(1, "Proxy credentials for %s are %zu bytes long, more than the %zu allowed",
        config.GetProxyServer().c_str(), credentialBytes, kMaxCredentialBytes);
    return false;
}

bool TCPConnection::BuildProxyRequest() {
    const Configuration& config = Configuration::Instance();
    const std::string& host = m_server.GetName();
    const std::string& user = config.GetProxyUser();
    const std::string& password = config.GetProxyPassword();
    std::fill(m_proxyRequest.begin(), m_proxyRequest.end(), '\0');
    m_proxyRequest.clear();
    m_proxySecret.clear();
    bool built =
        AppendLine(m_proxyRequest, host, "CONNECT %s:%d HTTP/1.1\r\n", host.c_str(), m_port) &&
        AppendLine(m_proxyRequest, host, "Host: %s:%d\r\n", host.c_str(), m_port) &&
        AppendLine(m_proxyRequest, host, "Proxy-Connection: keep-alive\r\n");
    if (built && !user.empty() && !password.empty()) {
        // ProxyCredentialsFit refused longer credentials, so both buffers hold them.
        char plain[kMaxCredentialBytes + 1];
        char credentials[kCredentialBufferBytes];
        size_t plainLength = user.size() + 1 + password.size();
        memcpy(plain, user.data(), user.size());
        plain[user.size()] = ':';
        memcpy(plain + user.size() + 1, password.data(), password.size());
        size_t length = modp_b64_encode(credentials, plain, plainLength);
        m_proxySecret.assign(credentials, length);
        built = AppendLine(m_proxyRequest, host, "Proxy-Authorization: basic %s\r\n", credentials);
        memset(plain, 0, sizeof plain);
        memset(credentials, 0, sizeof credentials);
    }
    if (built) built = AppendLine(m_proxyRequest, host, "\r\n");
    if (!built) {
        std::fill(m_proxyRequest.begin(), m_proxyRequest.end(), '\0');
        m_proxyRequest.clear();
    }
    return built;
}

}  // namespace Orvex
