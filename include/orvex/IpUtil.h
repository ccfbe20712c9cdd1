// IPv4 addresses as dotted text and as 32-bit numbers in host order (1.2.3.4 is 0x01020304).
// Stateless; safe from any thread.
#ifndef ORVEX_IPUTIL_H
#define ORVEX_IPUTIL_H

#include <cstdint>

#include "orvex/Export.h"

namespace Orvex {

// Room for the longest dotted text, 255.255.255.255, and its NUL.
constexpr uint32_t kIpTextBytes = 16;

// Four dot-separated decimal numbers, combined in wrap-around arithmetic without a range check
// (1.2.3.300 gives the number of 1.2.4.44); 0 for an empty text, one of 16 characters or more,
// or fewer than four numbers. Callers that need a valid address test it with IsIp first.
ORVEX_API uint32_t StringToIp(const char* text);
// Writes the dotted text into buffer; null (nothing written) when size is below kIpTextBytes.
ORVEX_API char* IpToString(uint32_t address, char* buffer, uint32_t size);
// A dotted quad whose four parts are at most 255; text after the fourth part is ignored.
ORVEX_API bool IsIp(const char* text);
// 10/8, 172.16/12 and 192.168/16.
ORVEX_API bool IsPrivateIp(uint32_t address);
// The text starts with a private, 0.x or 127.0.0.x prefix; the rest is not examined.
ORVEX_API bool IsPrivateIp(const char* text);
ORVEX_API bool IsLocalhost(uint32_t address);

}  // namespace Orvex

#endif
