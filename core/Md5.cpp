// MD5 as RFC 1321 defines it, written for speed on small CPUs: one straight-line block function,
// words read little-endian whatever the host order.
#include "core/Md5.h"

#include <cstring>

namespace Orvex {
namespace {

constexpr size_t kBlockBytes = 64;
constexpr size_t kLengthBytes = 8;  // the bit count at the end of the last block
constexpr uint32_t kCountLowMask = 0x1fffffff;

// The round functions in the forms that need the fewest operations.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return z ^ (x & (y ^ z));
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (z & (x ^ y));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

inline uint32_t Rotl(uint32_t v, int s) {
    return (v << s) | (v >> (32 - s));
}

// The word and the constant go in first: they do not wait for the previous step.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
    a = Rotl(a + x + t + Fn(b, c, d), s) + b;
}

// G as two additions of disjoint bit sets, (d & b) + (~d & c): the ~d & c half does not wait for
// b, the result of the previous step.
template <>
inline void Step<G>(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                    int s) {
    a = Rotl(a + x + t + (~d & c) + (d & b), s) + b;
}

inline uint32_t LoadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Processes whole 64-byte blocks; returns the position after the last one.
const unsigned char* Body(MD5_CTX* ctx, const unsigned char* p, size_t size) {
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
    uint32_t* X = ctx->block;
    do {
        for (int i = 0; i < 16; ++i) X[i] = LoadLe32(p + 4 * i);
        const uint32_t sa = a, sb = b, sc = c, sd = d;

        Step<F>(a, b, c, d, X[0], 0xd76aa478, 7);
        Step<F>(d, a, b, c, X[1], 0xe8c7b756, 12);
        Step<F>(c, d, a, b, X[2], 0x242070db, 17);
        Step<F>(b, c, d, a, X[3], 0xc1bdceee, 22);
        Step<F>(a, b, c, d, X[4], 0xf57c0faf, 7);
        Step<F>(d, a, b, c, X[5], 0x4787c62a, 12);
        Step<F>(c, d, a, b, X[6], 0xa8304613, 17);
        Step<F>(b, c, d, a, X[7], 0xfd469501, 22);
        Step<F>(a, b, c, d, X[8], 0x698098d8, 7);
        Step<F>(d, a, b, c, X[9], 0x8b44f7af, 12);
        Step<F>(c, d, a, b, X[10], 0xffff5bb1, 17);
        Step<F>(b, c, d, a, X[11], 0x895cd7be, 22);
        Step<F>(a, b, c, d, X[12], 0x6b901122, 7);
        Step<F>(d, a, b, c, X[13], 0xfd987193, 12);
        Step<F>(c, d, a, b, X[14], 0xa679438e, 17);
        Step<F>(b, c, d, a, X[15], 0x49b40821, 22);

        Step<G>(a, b, c, d, X[1], 0xf61e2562, 5);
        Step<G>(d, a, b, c, X[6], 0xc040b340, 9);
        Step<G>(c, d, a, b, X[11], 0x265e5a51, 14);
        Step<G>(b, c, d, a, X[0], 0xe9b6c7aa, 20);
        Step<G>(a, b, c, d, X[5], 0xd62f105d, 5);
        Step<G>(d, a, b, c, X[10], 0x02441453, 9);
        Step<G>(c, d, a, b, X[15], 0xd8a1e681, 14);
        Step<G>(b, c, d, a, X[4], 0xe7d3fbc8, 20);
        Step<G>(a, b, c, d, X[9], 0x21e1cde6, 5);
        Step<G>(d, a, b, c, X[14], 0xc33707d6, 9);
        Step<G>(c, d, a, b, X[3], 0xf4d50d87, 14);
        Step<G>(b, c, d, a, X[8], 0x455a14ed, 20);
        Step<G>(a, b, c, d, X[13], 0xa9e3e905, 5);
        Step<G>(d, a, b, c, X[2], 0xfcefa3f8, 9);
        Step<G>(c, d, a, b, X[7], 0x676f02d9, 14);
        Step<G>(b, c, d, a, X[12], 0x8d2a4c8a, 20);

        Step<H>(a, b, c, d, X[5], 0xfffa3942, 4);
        Step<H>(d, a, b, c, X[8], 0x8771f681, 11);
        Step<H>(c, d, a, b, X[11], 0x6d9d6122, 16);
        Step<H>(b, c, d, a, X[14], 0xfde5380c, 23);
        Step<H>(a, b, c, d, X[1], 0xa4beea44, 4);
        Step<H>(d, a, b, c, X[4], 0x4bdecfa9, 11);
        Step<H>(c, d, a, b, X[7], 0xf6bb4b60, 16);
        Step<H>(b, c, d, a, X[10], 0xbebfbc70, 23);
        Step<H>(a, b, c, d, X[13], 0x289b7ec6, 4);
        Step<H>(d, a, b, c, X[0], 0xeaa127fa, 11);
        Step<H>(c, d, a, b, X[3], 0xd4ef3085, 16);
        Step<H>(b, c, d, a, X[6], 0x04881d05, 23);
        Step<H>(a, b, c, d, X[9], 0xd9d4d039, 4);
        Step<H>(d, a, b, c, X[12], 0xe6db99e5, 11);
        Step<H>(c, d, a, b, X[15], 0x1fa27cf8, 16);
        Step<H>(b, c, d, a, X[2], 0xc4ac5665, 23);

        Step<I>(a, b, c, d, X[0], 0xf4292244, 6);
        Step<I>(d, a, b, c, X[7], 0x432aff97, 10);
        Step<I>(c, d, a, b, X[14], 0xab9423a7, 15);
        Step<I>(b, c, d, a, X[5], 0xfc93a039, 21);
        Step<I>(a, b, c, d, X[12], 0x655b59c3, 6);
        Step<I>(d, a, b, c, X[3], 0x8f0ccc92, 10);
        Step<I>(c, d, a, b, X[10], 0xffeff47d, 15);
        Step<I>(b, c, d, a, X[1], 0x85845dd1, 21);
        Step<I>(a, b, c, d, X[8], 0x6fa87e4f, 6);
        Step<I>(d, a, b, c, X[15], 0xfe2ce6e0, 10);
        Step<I>(c, d, a, b, X[6], 0xa3014314, 15);
        Step<I>(b, c, d, a, X[13], 0x4e0811a1, 21);
        Step<I>(a, b, c, d, X[4], 0xf7537e82, 6);
        Step<I>(d, a, b, c, X[11], 0xbd3af235, 10);
        Step<I>(c, d, a, b, X[2], 0x2ad7d2bb, 15);
        Step<I>(b, c, d, a, X[9], 0xeb86d391, 21);

        a += sa;
        b += sb;
        c += sc;
        d += sd;
        p += kBlockBytes;
        size -= kBlockBytes;
    } while (size != 0);
    ctx->a = a;
    ctx->b = b;
    ctx->c = c;
    ctx->d = d;
    return p;
}

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

constexpr size_t kHalfDigits = 16;

// Reads up to 16 hexadecimal digits; stops early at a NUL or any other non-digit.
uint64_t ReadHalf(const char* text) {
    uint64_t value = 0;
    for (size_t i = 0; i < kHalfDigits; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0) break;
        value = (value << 4) | uint64_t(digit);
    }
    return value;
}

uint64_t LoadBe64(const unsigned char* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

void MD5_Init(MD5_CTX* ctx) {
    ctx->a = 0x67452301;
    ctx->b = 0xefcdab89;
    ctx->c = 0x98badcfe;
    ctx->d = 0x10325476;
    ctx->lo = 0;
    ctx->hi = 0;
}

void MD5_Update(MD5_CTX* ctx, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const uint32_t savedLo = ctx->lo;
    ctx->lo = (savedLo + uint32_t(size)) & kCountLowMask;
    if (ctx->lo < savedLo) ctx->hi++;
    ctx->hi += uint32_t(uint64_t(size) >> 29);

    const size_t used = savedLo & (kBlockBytes - 1);
    if (used != 0) {
        const size_t free = kBlockBytes - used;
        if (size < free) {
            memcpy(ctx->buffer + used, p, size);
            return;
        }
        memcpy(ctx->buffer + used, p, free);
        p += free;
        size -= free;
        Body(ctx, ctx->buffer, kBlockBytes);
    }
    if (size >= kBlockBytes) {
        p = Body(ctx, p, size & ~(kBlockBytes - 1));
        size &= kBlockBytes - 1;
    }
    memcpy(ctx->buffer, p, size);
}

void MD5_Final(unsigned char* result, MD5_CTX* ctx) {
    size_t used = ctx->lo & (kBlockBytes - 1);
    ctx->buffer[used++] = 0x80;
    if (kBlockBytes - used < kLengthBytes) {
        memset(ctx->buffer + used, 0, kBlockBytes - used);
        Body(ctx, ctx->buffer, kBlockBytes);
        used = 0;
    }
    memset(ctx->buffer + used, 0, kBlockBytes - kLengthBytes - used);
    // The count in bits: lo holds 29 bits of bytes, so lo << 3 fills the low word exactly.
    StoreLe32(ctx->buffer + 56, ctx->lo << 3);
    StoreLe32(ctx->buffer + 60, ctx->hi);
    Body(ctx, ctx->buffer, kBlockBytes);

    StoreLe32(result, ctx->a);
    StoreLe32(result + 4, ctx->b);
    StoreLe32(result + 8, ctx->c);
    StoreLe32(result + 12, ctx->d);
    memset(ctx, 0, sizeof *ctx);
}

void md5_context_to_string(MD5_CTX* ctx, char* out) {
    unsigned char digest[kMd5DigestBytes];
    MD5_Final(digest, ctx);
    for (size_t i = 0; i < kMd5DigestBytes; ++i) {
        out[2 * i] = kHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kHexDigits[digest[i] & 0x0f];
    }
    out[2 * kMd5DigestBytes] = '\0';
}

char* md5_string(const void* data, char* out, size_t length) {
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, length);
    md5_context_to_string(&ctx, out);
    return out;
}

void md5_strtokey(const void* data, size_t length, Md5Key* key) {
    // Same numbers as parsing md5_string's text, without the round trip through hexadecimal.
    MD5_CTX ctx;
    unsigned char digest[kMd5DigestBytes];
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, length);
    MD5_Final(digest, &ctx);
    key->word[0] = LoadBe64(digest);
    key->word[1] = LoadBe64(digest + 8);
}

bool AreHexDigits(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (HexValue(text[i]) < 0) return false;
    }
    return true;
}

void Md5TextToKey(const char* text, Md5Key* key) {
    key->word[0] = ReadHalf(text);
    key->word[1] = strnlen(text, kHalfDigits + 1) > kHalfDigits ? ReadHalf(text + kHalfDigits) : 0;
}

void md5_hashtokey(char* text, Md5Key* key) {
    Md5TextToKey(text, key);
    if (strnlen(text, kHalfDigits + 1) > kHalfDigits) text[kHalfDigits] = '\0';
}

}  // namespace Orvex
