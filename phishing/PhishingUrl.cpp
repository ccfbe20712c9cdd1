#include "phishing/PhishingUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

#include "core/PrivateAddress.h"
#include "orvex/IpUtil.h"
#include "orvex/Log.h"
#include "url/URL.h"

namespace Orvex {

namespace {

constexpr const char kPlainScheme[] = "http://";
constexpr size_t kPlainSchemeChars = sizeof kPlainScheme - 1;
// The parser works on a copy of this many bytes, "//" and the terminator included; a longer URL
// would be cut and sent as another one.
constexpr size_t kMaxUrlChars = URL::kUrlBufferBytes - 3;

// A host that the address reader reads as a dotted quad and that holds nothing else: digits,
// dots, and the blanks and signs the reader skips (" 10.0.0.1" and "+10.0.0.1" are addresses to
// it, so they must not reach the service). "10.0.0.1x.example" is a name.
bool IsAddressHost(const char* host) {
    if (!IsIp(host)) return false;
    for (const char* p = host; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!isdigit(c) && c != '.' && c != '+' && c != '-' && !isspace(c)) return false;
    }
    return true;
}

// Addresses of the device's own networks, which never go to the service, as private IPv4 hosts
// do not: unspecified, loopback, link-local (fe80::/10), unique-local (fc00::/7), and IPv4
// addresses written in their mapped form (::ffff:10.0.0.1).
bool IsLocalIpv6(const in6_addr& address) {
    const uint8_t* b = address.s6_addr;
    static const uint8_t kUnspecified[16] = {};
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(b, kUnspecified, 16) == 0 || memcmp(b, kLoopback, 16) == 0) return true;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;
    if ((b[0] & 0xfe) == 0xfc) return true;
    if (memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        const uint32_t v4 = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) |
                            (uint32_t(b[14]) << 8) | uint32_t(b[15]);
        return IsPrivateOrLoopback(v4);
    }
    return false;
}

// A host that held a ':' came in brackets ("http://[2001:db8::1]/x"): an IPv6 literal or
// nothing usable. It is sent in brackets and in its canonical form, which the parser reads back
// as the same host, so normalising the sent text again changes nothing.
LookupStatus NormaliseIpv6Host(const URL& parsed, std::string& url) {
    in6_addr address;
    if (inet_pton(AF_INET6, parsed.GetHostname(), &address) != 1) return StatusInvalid;
    if (IsLocalIpv6(address)) return StatusNoResult;
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) return StatusInvalid;
    std::string normalised = std::string("[") + text + "]";
    if (parsed.GetPath()[0] != '\0') {
        normalised += '/';
        normalised += parsed.GetPath();
    }
    url.swap(normalised);
    return StatusPending;
}

}  // namespace

LookupStatus NormalisePhishingUrl(std::string& url) {
    if (url.empty()) return StatusInvalid;
    if (url.size() > kMaxUrlChars) {
        Log(2, "Phishing: URL of %zu characters is longer than %zu, not sent", url.size(),
            kMaxUrlChars);
        return StatusInvalid;
    }
    URL parsed;
    if (!parsed.ParseUrl(url.c_str()) || parsed.GetHostname()[0] == '\0') return StatusInvalid;
    if (parsed.HostCut()) {
        // Cut to fit, it would be asked and cached as another host.
        Log(2, "Phishing: URL whose host name is longer than %zu characters, not sent",
            URL::kHostnameBufferBytes - 1);
        return StatusInvalid;
    }
    const char* host = parsed.GetHostname();
    if (strchr(host, ':') != nullptr) return NormaliseIpv6Host(parsed, url);
    const bool addressHost = IsAddressHost(host);
    // Decided on the host as parsed, so that a scheme, user information or a port in front of a
    // private address cannot carry it to the service.
    if (addressHost && IsPrivateOrLoopback(StringToIp(host))) return StatusNoResult;
    // An address as written, path and all, is what the service knows it by.
    if (addressHost && StringToIp(url.c_str()) != 0) return StatusPending;
    std::string normalised = host;
    if (parsed.GetPath()[0] != '\0') {
        normalised += '/';
        normalised += parsed.GetPath();
    }
    url.swap(normalised);
    return StatusPending;
}

bool PhishingUrlMatches(const std::string& recordUrl, const std::string& itemUrl) {
    if (recordUrl == itemUrl) return true;
    if (itemUrl.find(kPlainScheme) == std::string::npos) return false;
    if (recordUrl.find(kPlainScheme) != std::string::npos) return false;
    return itemUrl.size() >= kPlainSchemeChars &&
           itemUrl.compare(kPlainSchemeChars, std::string::npos, recordUrl) == 0;
}

}  // namespace Orvex
