#include "net/NetAddr.h"

#include "net/Resolver.h"

namespace Orvex {

NetAddr::NetAddr(const std::string& name) : m_addr(0) {
    Resolve(name);
}

bool NetAddr::Resolve(const std::string& name) {
    uint32_t addr = 0;
    bool timedOut = false;
    if (!Resolver::Instance().Wait(name, 0, &addr, &timedOut)) return false;
    m_addr = addr;
    m_name = name;
    return true;
}

}  // namespace Orvex
