#include "url/LcpParse.h"

#include <cstring>

#include "orvex/IpUtil.h"
#include "url/TldCache.h"

namespace Orvex {

bool LcpLimitReached(unsigned hostCount, unsigned pathCount, int32_t limit) {
    const int64_t found = static_cast<int64_t>(hostCount) + pathCount;
    return found >= limit || found >= LcpParse::kWalkPointsMax;
}

LcpParse::LcpParse(const char* text, int32_t limit, unsigned& count) {
    count = 0;
    if (text == nullptr || strchr(text, '.') == nullptr) return;
    m_text = text;
    const size_t length = strlen(text);
    m_length = static_cast<unsigned>(length);
    const char* slash = strchr(text, '/');
    m_points.hostEnd = slash != nullptr ? slash : text + length;

    // Refused before anything else, so no host candidate can outgrow a host buffer.
    const size_t hostLength = m_points.hostEnd - text;
    if (hostLength >= kHostBufferBytes) return;

    unsigned hostCount = 0;
    if (IsIp(text)) {
        // An address has no public suffix: the address itself is the one host candidate.
        Store(text);
        hostCount = 1;
    } else {
        char host[kHostBufferBytes];
        memcpy(host, text, hostLength);
        host[hostLength] = '\0';
        const TldCache& tlds = TldCache::Instance();
        const char* domain = tlds.TldPlusOne(host);
        if (domain == nullptr) {
            if (!tlds.IsTld(host)) return;
            domain = host;
        }
        const size_t r = domain - host;
        Store(text + r);
        hostCount = 1;
        if (r >= 2) {
            for (const char* p = text + r - 2; p > text; --p) {
                if (*p != '.') continue;
                Store(p + 1);
                if (LcpLimitReached(++hostCount, 0, limit)) break;
            }
            // The full host is a candidate even when the walk stopped at the limit.
            Store(text);
            ++hostCount;
        }
    }
    m_points.authIndex = hostCount - 1;

    unsigned pathCount = 0;
    if (!LcpLimitReached(hostCount, 0, limit) && slash != nullptr) {
        for (const char* p = slash + 1; *p != '\0'; ++p) {
            if (*p != '/') continue;
            Store(p + 1);
            if (LcpLimitReached(hostCount, ++pathCount, limit)) break;
        }
        // So is the whole text; a trailing slash makes it repeat the last prefix.
        Store(text + length);
        ++pathCount;
    }
    count = hostCount + pathCount;
}

void LcpParse::CopyCandidate(unsigned index, char* buffer, size_t size) const {
    const char* point = m_point[index];
    const char* start;
    const char* end;
    if (point < m_points.hostEnd) {
        start = point;
        end = m_points.hostEnd;
    } else {
        start = m_text;
        end = point;
        if (end > start && end[-1] == '/') --end;
    }
    size_t n = end - start;
    if (n > size - 1) n = size - 1;  // a text longer than a URL buffer is cut, never overrun
    memcpy(buffer, start, n);
    buffer[n] = '\0';
}

bool LcpParse::GetLcp(char* buffer) {
    const int64_t i = static_cast<int64_t>(m_points.count) - m_next - 1;
    if (i < 0) return false;
    CopyCandidate(static_cast<unsigned>(i), buffer, kLcpBufferBytes);
    ++m_next;
    return true;
}

void LcpParse::GetAuth(char* buffer) const {
    buffer[0] = '\0';
    if (m_points.count != 0) CopyCandidate(m_points.authIndex, buffer, kHostBufferBytes);
}

void LcpParse::GetTld1(char* buffer) const {
    buffer[0] = '\0';
    if (m_points.count != 0) CopyCandidate(0, buffer, kHostBufferBytes);
}

}  // namespace Orvex
