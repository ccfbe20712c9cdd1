#include "core/StringUtil.h"

namespace Orvex {

namespace {
inline int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
}  // namespace

char* CopyStringN(char* destination, const char* source, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        destination[i] = source[i];
        if (source[i] == '\0') return destination + i;
    }
    return destination + n;
}

int StrICmp(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        int d = AsciiLower(*p) - AsciiLower(*q);
        if (d != 0) return d < 0 ? -1 : 1;
        if (*p == '\0') return 0;
    }
}

void ToLowerN(char* text, size_t n) {
    for (size_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + ('a' - 'A'));
    }
}

char* SafeStrCopy(char* destination, const char* source, size_t size) {
    if (size == 0) return destination;
    size_t i = 0;
    for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
    return destination + i;
}

}  // namespace Orvex
