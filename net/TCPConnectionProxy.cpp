// The HTTP proxy tunnel of TCPConnection: where to connect, and the CONNECT exchange.
#include <errno.h>

#include "core/Configuration.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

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
    // The CONNECT exchange is not built yet: a proxied connection fails rather than sending its
    // traffic to the proxy untunnelled.
    Log(1, "Proxy server %s: tunnel requests are not supported",
        Configuration::Instance().GetProxyServer().c_str());
    Close();
    return false;
}

ssize_t TCPConnection::RawReadLine(char* buffer, size_t size) {
    (void)buffer;
    (void)size;
    errno = ENOTSUP;
    return -1;
}

}  // namespace Orvex
