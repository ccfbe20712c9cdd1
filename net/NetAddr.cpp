#include "net/NetAddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "orvex/Log.h"

namespace Orvex {

NetAddr::NetAddr(const std::string& name) : m_addr(0) {
    Resolve(name);
}

bool NetAddr::Resolve(const std::string& name) {
    in_addr dotted;
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        m_addr = dotted.s_addr;
        m_name = name;
        return true;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &results);
    if (rc != 0) {
        Log(1, "Cannot resolve host %s: %s", name.c_str(), gai_strerror(rc));
        return false;
    }
    if (results == nullptr) {
        Log(1, "Cannot resolve host %s: getaddrinfo returned no results.", name.c_str());
        return false;
    }
    m_addr = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(results);
    m_name = name;
    return true;
}

}  // namespace Orvex
