#include "url/URL.h"

#include <cstring>

#include "core/StringUtil.h"
#include "orvex/IpUtil.h"
#include "url/TldCache.h"

namespace Orvex {

namespace {

// Character classes of the scanner, indexed by byte value.
constexpr unsigned char kClassColon = 0x01;
constexpr unsigned char kClassSlash = 0x02;
constexpr unsigned char kClassQuery = 0x04;
constexpr unsigned char kClassFragment = 0x08;
constexpr unsigned char kClassNewline = 0x10;
constexpr unsigned char kClassEnd = 0x80;

// The scheme ends at any classed byte; the authority at NUL, newline, '#', '?' or '/' (a ':'
// belongs to it); the path at NUL, '#' or '?'.
constexpr unsigned char kSchemeStop = 0xFF;
constexpr unsigned char kAuthorityStop = 0x9E;
constexpr unsigned char kPathStop = 0x8C;

struct CharClasses {
    unsigned char bits[256] = {};
    constexpr CharClasses() {
        bits[static_cast<unsigned char>(':')] = kClassColon;
        bits[static_cast<unsigned char>('/')] = kClassSlash;
        bits[static_cast<unsigned char>('?')] = kClassQuery;
        bits[static_cast<unsigned char>('#')] = kClassFragment;
        bits[static_cast<unsigned char>('\n')] = kClassNewline;
        bits[0] = kClassEnd;
    }
};
constexpr CharClasses kClasses;

// The first byte at or after p whose class is in the mask; always stops at the terminator.
const char* ScanTo(const char* p, unsigned char mask) {
    while ((kClasses.bits[static_cast<unsigned char>(*p)] & mask) == 0) ++p;
    return p;
}

constexpr size_t kPortDigitsMax = 5;

// The C library's strtol(text, &end, 10) consuming all of text, judged with ASCII rules so the
// process locale cannot change which ports are accepted: blanks, a sign, at least one digit.
bool IsDecimalNumber(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits = i;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    return i > digits && i == length;
}

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

constexpr size_t kHostValidMinChars = 3;
constexpr char kWww[] = "www.";
constexpr size_t kWwwChars = sizeof kWww - 1;
constexpr char kNoSchemePrefix[] = "//";
constexpr size_t kNoSchemePrefixChars = sizeof kNoSchemePrefix - 1;
constexpr size_t kSchemeSeparatorMaxIndex = 7;

}  // namespace

bool HasSchemeSeparator(const char* text) {
    const char* found = strstr(text, "://");
    return found != nullptr && static_cast<size_t>(found - text) <= kSchemeSeparatorMaxIndex;
}

URL::URL() {
    Init();
}

URL::URL(const char* text) {
    Init();
    m_invalid = !ParseUrl(text);
}

URL::URL(const URL& other) {
    *this = other;
}

URL& URL::operator=(const URL& other) {
    if (this != &other) {
        memcpy(m_url, other.m_url, sizeof m_url);
        memcpy(m_hostname, other.m_hostname, sizeof m_hostname);
        memcpy(m_path, other.m_path, sizeof m_path);
        m_host = m_hostname + (other.m_host - other.m_hostname);
        m_invalid = other.m_invalid;
        m_hostCut = other.m_hostCut;
    }
    return *this;
}

void URL::Init() {
    m_url[0] = '\0';
    m_hostname[0] = '\0';
    m_path[0] = '\0';
    m_host = m_hostname;
    m_invalid = false;
    m_hostCut = false;
}

bool URL::ParseUrl(const char* text) {
    if (text == nullptr) return false;

    // A text without a scheme (or whose "://" comes too late to end one) is read as if it began
    // with "//", so it starts with its authority.
    char work[kUrlBufferBytes];
    const char* textStart = work;
    if (HasSchemeSeparator(text)) {
        SafeStrCopy(work, text, sizeof work);
    } else {
        memcpy(work, kNoSchemePrefix, kNoSchemePrefixChars);
        SafeStrCopy(work + kNoSchemePrefixChars, text, sizeof work - kNoSchemePrefixChars);
        textStart = work + kNoSchemePrefixChars;
    }
    char* query = strchr(work, '?');
    if (query != nullptr) *query = '\0';
    SetUrl(work);

    const char* authority = nullptr;
    if (work[0] == '/' && work[1] == '/' && work[2] != '/') {
        authority = work + 2;
    } else if (work[0] != '/') {
        const char* stop = ScanTo(work, kSchemeStop);
        if (stop != work && stop[0] == ':' && stop[1] == '/' && stop[2] == '/')
            authority = stop + 3;
    }
    if (authority == nullptr) {
        // No authority: the text as given is all path (a text that starts with a slash).
        const char* end = ScanTo(textStart, kPathStop);
        if (end != textStart) SetPath(textStart, end - textStart);
        return true;
    }

    const char* authorityEnd = ScanTo(authority, kAuthorityStop);
    const char* hostStart = authority;
    for (const char* p = authorityEnd; p > authority; --p) {
        if (p[-1] == '@') {
            hostStart = p;
            break;
        }
    }

    const char* portSeparator = nullptr;
    const char* hostText = hostStart;
    size_t hostLength;
    if (*hostStart == '[') {
        const char* close =
            static_cast<const char*>(memchr(hostStart, ']', authorityEnd - hostStart));
        if (close == nullptr) return false;
        hostText = hostStart + 1;
        if (close[1] == ':') {
            portSeparator = close + 1;
            hostLength = close - hostText;
        } else {
            // The closing bracket is taken to be the last character of the authority.
            hostLength = (authorityEnd - 1) - hostText;
        }
    } else {
        portSeparator = static_cast<const char*>(memchr(hostStart, ':', authorityEnd - hostStart));
        hostLength = (portSeparator != nullptr ? portSeparator : authorityEnd) - hostStart;
    }
    SetHostname(hostText, hostLength);

    if (portSeparator != nullptr) {
        // The port value is not kept; a port is judged by its first five characters.
        size_t portChars = authorityEnd - (portSeparator + 1);
        if (portChars > kPortDigitsMax) portChars = kPortDigitsMax;
        if (portChars > 0 && !IsDecimalNumber(portSeparator + 1, portChars)) return false;
    }

    const char* pathEnd = ScanTo(authorityEnd, kPathStop);
    if (pathEnd != authorityEnd) SetPath(authorityEnd, pathEnd - authorityEnd);
    return true;
}

void URL::SetUrl(const char* text) {
    SafeStrCopy(m_url, text, sizeof m_url);
}

void URL::SetHostname(const char* text, size_t length) {
    const size_t n = length < kHostnameBufferBytes - 1 ? length : kHostnameBufferBytes - 1;
    m_hostCut = length > n;
    CopyStringN(m_hostname, text, n);
    m_hostname[n] = '\0';
    size_t end = strlen(m_hostname);
    while (end > 0 && (m_hostname[end - 1] == ' ' || m_hostname[end - 1] == '.')) {
        m_hostname[--end] = '\0';
    }
    ToLowerN(m_hostname, kHostnameBufferBytes);

    // "www." is dropped only when a registrable domain starts after it, so www.co.uk and names
    // under an unknown top-level domain keep it.
    m_host = m_hostname;
    if (strncmp(m_hostname, kWww, kWwwChars) == 0) {
        const char* domain = TldCache::Instance().TldPlusOne(m_hostname);
        if (domain != nullptr && domain != m_hostname) m_host = m_hostname + kWwwChars;
    }
}

void URL::SetPath(const char* text, size_t length) {
    // The counted range includes the leading slash; copying from one character later takes in
    // the byte that ended the path scan instead, which the check below removes when it is a
    // '#', while a trailing '/' after a leading one stays.
    if (*text == '/' || *text == '\\') ++text;
    const size_t n = length < kPathBufferBytes - 1 ? length : kPathBufferBytes - 1;
    const char* copiedEnd = CopyStringN(m_path, text, n);
    m_path[n] = '\0';
    // Only a copy that ran its full count can end in the character looked at; a shorter one
    // already ends at its own terminator.
    if (n != 0 && copiedEnd == m_path + n) {
        const char last = m_path[n - 1];
        if (last == '?' || last == '#' || last == '/') m_path[n - 1] = '\0';
    }
}

bool URL::HostValid() const {
    size_t i = 0;
    for (; m_hostname[i] != '\0'; ++i) {
        if (!IsHostCharacter(m_hostname[i])) return false;
    }
    return i >= kHostValidMinChars;
}

bool URL::IsIp() const {
    return Orvex::IsIp(m_hostname);
}

void URL::GetHostAndPath(std::string& out) const {
    out = m_host;
    if (m_path[0] != '\0') {
        out.push_back('/');
        out += m_path;
    }
}

void URL::GetHostAndPath(char* buffer, size_t size) const {
    if (buffer == nullptr || size < kHostnameBufferBytes) return;
    char* end = SafeStrCopy(buffer, m_host, size);
    if (m_path[0] != '\0') {
        const size_t used = end - buffer;
        if (used + 1 < size) {
            *end++ = '/';
            SafeStrCopy(end, m_path, size - used - 1);
        }
    }
}

}  // namespace Orvex
