#include "net/ProxyReply.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/PeerText.h"
#include "net/HttpField.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// Shown in place of an error text when the proxy closed instead of failing a read.
constexpr const char kProxyClosedText[] = "Connection closed by proxy";
// The header is read a byte at a time (the tunnel follows it at once); the body in pieces.
constexpr size_t kBodyPieceBytes = 1024;
constexpr int kBodyLogLevel = 4;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The status code: the decimal number after the status line's first word and the blanks that
// follow it; 0 without a blank or a digit there. Saturates instead of overflowing on a proxy's
// absurd number.
uint64_t NumberAfterFirstWord(const std::string& line) {
    constexpr uint64_t kLimit = UINT64_MAX / 10 - 10;
    const char* p = line.c_str();
    while (*p && !IsBlank(*p)) ++p;
    while (IsBlank(*p)) ++p;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value >= kLimit) return UINT64_MAX;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    return value;
}

ssize_t ReceiveSome(int fd, char* buffer, size_t length) {
    for (;;) {
        ssize_t count = recv(fd, buffer, length, MSG_DONTWAIT);
        if (count >= 0 || errno != EINTR) return count;
    }
}

// Logs the body as far as it was kept. Blotted as one text, so no piece of a secret that the
// proxy echoed back escapes, however it was split across reads or cut at the bound.
void LogBody(std::string& body, const std::string& secret, const std::string& password) {
    if (body.empty() || LogLevel() < kBodyLogLevel) return;
    BlotSecret(body, secret);
    BlotSecret(body, password);
    Log(kBodyLogLevel, "Proxy Response: %s", PeerText(body, ProxyReply::kMaxBodyBytes).c_str());
}

}  // namespace

void ProxyReply::Reset() {
    m_line.clear();
    m_lineBytes = 0;
    m_body.clear();
    m_bodyBytes = 0;
    m_lines = 0;
    m_status = 0;
    m_inBody = false;
    m_lengthSeen = false;
    m_badLength.clear();
    m_encoding.clear();
}

ProxyReply::Result ProxyReply::EndHeader() {
    m_inBody = true;
    if (m_status == 200) {
        // Whatever follows the header is the tunnel's: a body that is not read whole here would
        // pass for the start of the service's reply.
        if (!m_encoding.empty()) {
            errno = EPROTO;
            const std::string reason =
                "a 200 reply with Transfer-Encoding: " + PeerText(m_encoding) +
                ", the length of its body cannot be known";
            return Fail("Error reading proxy response", reason.c_str());
        }
        if (!m_badLength.empty()) {
            errno = EPROTO;
            const std::string reason = "Content-Length is not a number: " + PeerText(m_badLength);
            return Fail("Error reading proxy response", reason.c_str());
        }
    } else if (!m_encoding.empty() || !m_badLength.empty()) {
        // A refusal's body is only logged, and the connection ends: without a known length it
        // is not read.
        m_bodyBytes = 0;
    }
    return m_bodyBytes == 0 ? Result::Done : Result::Pending;
}

ProxyReply::Result ProxyReply::Fail(const char* what, const char* reason) {
    int saved = errno;
    Log(1, "%s: %s", what, reason);
    errno = saved;
    return Result::Failed;
}

ProxyReply::Result ProxyReply::TakeLine() {
    while (!m_line.empty() && (m_line.back() == '\r' || m_line.back() == '\n')) m_line.pop_back();
    if (m_line.empty()) return EndHeader();
    if (++m_lines > kMaxHeaderLines) {
        errno = EPROTO;
        return Fail("Error reading proxy response", "too many header lines");
    }
    const char* begin = m_line.c_str();
    const char* end = begin + m_line.size();
    const char* value = nullptr;
    if (m_line.compare(0, 7, "HTTP/1.") == 0) {
        m_status = static_cast<int>(std::min<uint64_t>(NumberAfterFirstWord(m_line), INT_MAX));
    } else if (!m_lengthSeen && HeaderNamed(begin, end, "Content-Length", &value)) {
        // Read as the service's HTTP replies are: the first one counts, strictly.
        m_lengthSeen = true;
        if (!ParseLength(value, end, &m_bodyBytes)) {
            m_bodyBytes = 0;
            m_badLength.assign(value, end);
            if (m_badLength.empty()) m_badLength = "(empty)";
        }
    } else if (HeaderNamed(begin, end, "Transfer-Encoding", &value)) {
        m_encoding.assign(value, end);
        if (m_encoding.empty()) m_encoding = "(empty)";
    }
    m_line.clear();
    return Result::Pending;
}

ProxyReply::Result ProxyReply::Read(int fd, const std::string& secret,
                                    const std::string& password) {
    while (!m_inBody) {
        char byte;
        ssize_t count = ReceiveSome(fd, &byte, 1);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::Pending;
        if (count < 0) return Fail("Error reading proxy response", strerror(errno));
        if (count == 0) {
            errno = 0;
            return Fail("Error reading proxy response", kProxyClosedText);
        }
        if (byte != '\n') {
            if (++m_lineBytes > kMaxLineBytes) {
                errno = EPROTO;
                return Fail("Error reading proxy response", "header line too long");
            }
            if (m_line.size() < kKeptLineBytes) m_line += byte;
            continue;
        }
        m_lineBytes = 0;
        Result result = TakeLine();
        if (result != Result::Pending) return result;
    }
    // Only a refusal's text is kept for the log, and only its start.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(m_bodyBytes, kMaxBodyBytes));
    while (m_body.size() < wanted) {
        char piece[kBodyPieceBytes];
        size_t want = std::min(sizeof piece, wanted - m_body.size());
        ssize_t count = ReceiveSome(fd, piece, want);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::Pending;
        if (count <= 0) {
            int saved = count < 0 ? errno : 0;
            LogBody(m_body, secret, password);
            errno = saved;
            if (count < 0) return Fail("Error reading proxy content", strerror(saved));
            Log(1, "Unexpected EOF reading proxy content");
            errno = 0;
            return Result::Failed;
        }
        m_body.append(piece, static_cast<size_t>(count));
    }
    LogBody(m_body, secret, password);
    if (m_bodyBytes > kMaxBodyBytes && m_status == 200) {
        // The rest of the body would pass for the tunnel's first bytes.
        errno = EPROTO;
        return Fail("Error reading proxy content", "body too long");
    }
    return Result::Done;
}

}  // namespace Orvex
