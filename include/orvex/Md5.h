// MD5 digests (RFC 1321), their 32-digit text form and the 128-bit key made from a digest.
// An MD5_CTX belongs to its caller and is used by one thread at a time; the other functions keep
// no state and are safe from any thread.
#ifndef ORVEX_MD5_H
#define ORVEX_MD5_H

#include <cstddef>
#include <cstdint>

#include "orvex/Export.h"

namespace Orvex {

// Bytes of a text digest including its NUL: 32 lower-case hexadecimal digits and the terminator.
constexpr size_t kMd5TextBytes = 33;
constexpr size_t kMd5DigestBytes = 16;

struct MD5_CTX {
    uint32_t lo, hi;           // bytes fed so far: low 29 bits in lo, the rest in hi
    uint32_t a, b, c, d;       // chaining values
    unsigned char buffer[64];  // input not yet processed
    uint32_t block[16];        // the words of the block being processed
};

// Word 0 is digest bytes 0-7 read as a big-endian number (text digits 1-16), word 1 bytes 8-15.
struct Md5Key {
    uint64_t word[2];
};

inline bool operator==(const Md5Key& x, const Md5Key& y) {
    return x.word[0] == y.word[0] && x.word[1] == y.word[1];
}
inline bool operator!=(const Md5Key& x, const Md5Key& y) {
    return !(x == y);
}

ORVEX_API void MD5_Init(MD5_CTX* ctx);
ORVEX_API void MD5_Update(MD5_CTX* ctx, const void* data, size_t size);
// Writes the 16-byte digest and then zeroes the whole context; MD5_Init it again before reuse.
ORVEX_API void MD5_Final(unsigned char* result, MD5_CTX* ctx);
// Finishes ctx (MD5_Final) and writes the text digest to out (kMd5TextBytes at least).
ORVEX_API void md5_context_to_string(MD5_CTX* ctx, char* out);
// The text digest of length bytes at data (NUL bytes count) in out (kMd5TextBytes); returns out.
ORVEX_API char* md5_string(const void* data, char* out, size_t length);
// The key of the digest of length bytes at data.
ORVEX_API void md5_strtokey(const void* data, size_t length, Md5Key* key);
// The key from a text digest the caller already has (hexadecimal digits of either case). The
// text is cut after its sixteenth digit: the character at index 16 becomes a NUL when the text
// reaches that far. A shorter text reads its missing half as 0.
ORVEX_API void md5_hashtokey(char* text, Md5Key* key);

}  // namespace Orvex

#endif
