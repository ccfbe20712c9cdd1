#include "orvex/IpUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace Orvex {
namespace {

constexpr size_t kMaxIpTextChars = 15;
constexpr int kQuadParts = 4;
// A part's digits stop adding once it is this large; enough to tell any part above 255 and to
// keep the arithmetic of an endless digit run defined.
constexpr int64_t kPartSaturation = int64_t(1) << 40;

// Reads up to four parts the way formatted input reads "%d.%d.%d.%d": blanks and a sign before
// each number, a dot between numbers, anything after the fourth ignored. Returns the parts read.
int ScanDottedQuad(const char* text, int64_t parts[kQuadParts]) {
    const char* p = text;
    for (int i = 0; i < kQuadParts; ++i) {
        if (i > 0) {
            if (*p != '.') return i;
            ++p;
        }
        while (isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (!isdigit(static_cast<unsigned char>(*p))) return i;
        int64_t value = 0;
        for (; isdigit(static_cast<unsigned char>(*p)); ++p)
            if (value < kPartSaturation) value = value * 10 + (*p - '0');
        parts[i] = negative ? -value : value;
    }
    return kQuadParts;
}

const char* const kPrivatePrefixes[] = {
    "0.",      "10.",     "127.0.0.", "192.168.", "172.16.", "172.17.", "172.18.",
    "172.19.", "172.20.", "172.21.",  "172.22.",  "172.23.", "172.24.", "172.25.",
    "172.26.", "172.27.", "172.28.",  "172.29.",  "172.30.", "172.31.",
};

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

bool InRange(uint32_t address, uint32_t first, uint32_t last) {
    return address >= first && address <= last;
}

}  // namespace

uint32_t StringToIp(const char* text) {
    if (text == nullptr) return 0;
    const size_t length = strnlen(text, kMaxIpTextChars + 1);
    if (length == 0 || length > kMaxIpTextChars) return 0;
    int64_t parts[kQuadParts];
    if (ScanDottedQuad(text, parts) != kQuadParts) return 0;
    uint32_t address = 0;
    for (int64_t part : parts) address = (address << 8) + static_cast<uint32_t>(part);
    return address;
}

char* IpToString(uint32_t address, char* buffer, uint32_t size) {
    if (buffer == nullptr || size < kIpTextBytes) return nullptr;
    snprintf(buffer, size, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff,
             (address >> 8) & 0xff, address & 0xff);
    return buffer;
}

bool IsIp(const char* text) {
    if (text == nullptr) return false;
    int64_t parts[kQuadParts];
    if (ScanDottedQuad(text, parts) != kQuadParts) return false;
    for (int64_t part : parts)
        if (part < 0 || part > 255) return false;
    return true;
}

bool IsPrivateIp(uint32_t address) {
    return InRange(address, Ip(10, 0, 0, 0), Ip(10, 255, 255, 255)) ||
           InRange(address, Ip(172, 16, 0, 0), Ip(172, 31, 255, 255)) ||
           InRange(address, Ip(192, 168, 0, 0), Ip(192, 168, 255, 255));
}

bool IsPrivateIp(const char* text) {
    if (text == nullptr) return false;
    for (const char* prefix : kPrivatePrefixes)
        if (strncmp(text, prefix, strlen(prefix)) == 0) return true;
    return false;
}

bool IsLocalhost(uint32_t address) {
    return address == Ip(127, 0, 0, 1);
}

}  // namespace Orvex
