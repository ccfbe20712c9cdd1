// What a heap allocation really takes, for the caches that keep to a memory setting: the
// allocator's block for the size asked, header and rounding included, and the heap part of a
// string. Figures of glibc's allocator, on 32-bit targets as on 64-bit; in 64 bits everywhere so
// that no sum wraps on a target with a 32-bit size_t.
#ifndef ORVEX_CORE_HEAPBYTES_H
#define ORVEX_CORE_HEAPBYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace Orvex {

// A block holds one size_t header and is rounded to two of them, four at the least.
constexpr uint64_t kHeapWordBytes = sizeof(size_t);

constexpr uint64_t HeapBlockBytes(uint64_t requested) {
    const uint64_t unit = 2 * kHeapWordBytes;
    const uint64_t block = (requested + kHeapWordBytes + unit - 1) / unit * unit;
    return block < 2 * unit ? 2 * unit : block;
}

// Whether a count is past what 32 bits hold; a function, so that a 32-bit size_t passed in draws
// no warning of a test that is always false there.
constexpr bool Exceeds32Bits(uint64_t count) {
    return count > UINT32_MAX;
}

// The heap block of a string's text; 0 while it fits the string itself.
inline uint64_t StringHeapBytes(const std::string& text) {
    return text.capacity() > std::string().capacity()
               ? HeapBlockBytes(uint64_t(text.capacity()) + 1)
               : 0;
}

// The heap blocks of a list of strings: its array and each string's text.
inline uint64_t StringListHeapBytes(const std::vector<std::string>& list) {
    uint64_t bytes =
        list.capacity() == 0 ? 0 : HeapBlockBytes(uint64_t(list.capacity()) * sizeof(std::string));
    for (const std::string& text : list) bytes += StringHeapBytes(text);
    return bytes;
}

}  // namespace Orvex

#endif
