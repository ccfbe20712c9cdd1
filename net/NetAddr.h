// One IPv4 address of a named host, resolved through Resolver (dotted text skips it).
// Owned by value by its connection; not safe for concurrent use.
#ifndef ORVEX_NET_NETADDR_H
#define ORVEX_NET_NETADDR_H

#include <cstdint>
#include <string>

namespace Orvex {

class NetAddr {
  public:
    NetAddr() : m_addr(0) {}
    // Resolves the name at once; a failure is logged and leaves the address empty.
    explicit NetAddr(const std::string& name);

    // Waits for the answer (as long as the system's resolver settings allow). On failure logs
    // "Cannot resolve host ..." and keeps the previous name and address.
    bool Resolve(const std::string& name);

    // Network byte order; 0 until resolved.
    uint32_t GetAddr() const { return m_addr; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    bool HasName() const { return !m_name.empty(); }

  private:
    std::string m_name;
    uint32_t m_addr;
};

}  // namespace Orvex

#endif
