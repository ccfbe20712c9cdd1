// The parts of a download URL that a GET needs: host, request target, TLS and port. A URL that
// could change the request (a control character) or that names no host or no path is refused
// before anything is sent. A value owned by its task; not shared between threads.
#ifndef ORVEX_ENGINE_HTTPLOCATION_H
#define ORVEX_ENGINE_HTTPLOCATION_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvex {

class HttpLocation {
  public:
    static constexpr uint16_t kHttpPort = 80;
    static constexpr uint16_t kHttpsPort = 443;
    static constexpr size_t kMaxHostChars = 254;

    HttpLocation() : m_https(false) {}

    // The host runs from after the first "//" (or the start) to the next "/", which starts the
    // request target; "https://" in any letter case means TLS. No port or user information is
    // read: a host written with them fails to resolve. False (logged, host and path left empty)
    // for an unusable URL.
    bool Split(const std::string& url);

    bool IsUsable() const { return !m_host.empty() && !m_path.empty(); }
    const std::string& Host() const { return m_host; }
    const std::string& Path() const { return m_path; }
    bool Https() const { return m_https; }
    uint16_t Port() const { return m_https ? kHttpsPort : kHttpPort; }

  private:
    std::string m_host;
    std::string m_path;
    bool m_https;
};

}  // namespace Orvex

#endif
