#include "engine/HttpLocation.h"

#include <strings.h>

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr char kHttpsScheme[] = "https://";
constexpr size_t kHttpsSchemeChars = sizeof kHttpsScheme - 1;

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

}  // namespace

bool HttpLocation::Split(const std::string& url) {
    m_host.clear();
    m_path.clear();
    m_https = url.size() >= kHttpsSchemeChars &&
              strncasecmp(url.c_str(), kHttpsScheme, kHttpsSchemeChars) == 0;
    const char* problem = nullptr;
    for (unsigned char c : url) {
        // CR or LF would end the request line early and let the URL add header lines of its own.
        if (IsControl(c)) problem = "control character";
    }
    size_t slashes = url.find("//");
    size_t hostStart = slashes == std::string::npos ? 0 : slashes + 2;
    size_t hostEnd = url.find('/', hostStart);
    if (problem == nullptr) {
        if (hostEnd == std::string::npos)
            problem = "no path";
        else if (hostEnd == hostStart)
            problem = "no host";
        else if (hostEnd - hostStart > kMaxHostChars)
            problem = "host name too long";
    }
    if (problem != nullptr) {
        Log(1, "Refusing download URL %s: %s", PeerText(url).c_str(), problem);
        return false;
    }
    m_host = url.substr(hostStart, hostEnd - hostStart);
    m_path = url.substr(hostEnd);
    return true;
}

}  // namespace Orvex
