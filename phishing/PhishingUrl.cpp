#include "phishing/PhishingUrl.h"

#include <cctype>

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
    const char* host = parsed.GetHostname();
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
