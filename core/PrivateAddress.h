// The one rule by which every lookup family answers an address locally instead of asking the
// service: private networks and loopback. Pure; safe from any thread.
#ifndef ORVEX_CORE_PRIVATEADDRESS_H
#define ORVEX_CORE_PRIVATEADDRESS_H

#include <cstdint>

namespace Orvex {

// True for 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 127.0.0.0/8 and 0.0.0.0/8; address in host
// order. Wider than the exported IsPrivateIp and IsLocalhost, whose behaviour hosts rely on.
constexpr bool IsPrivateOrLoopback(uint32_t address) {
    const uint32_t first = address >> 24;
    return first == 10 || first == 127 || first == 0 || (address >> 20) == 0xAC1 ||
           (address >> 16) == 0xC0A8;
}

}  // namespace Orvex

#endif
