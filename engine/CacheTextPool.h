// The texts of one result cache's entries, each stored once however many entries carry it
// (malware groups, phishing targets): an entry holds a counted reference, and a text goes when
// its last entry does. Not thread-safe: the owner's lock guards it, and a text stays readable
// while its entry is in the cache.
#ifndef ORVEX_ENGINE_CACHETEXTPOOL_H
#define ORVEX_ENGINE_CACHETEXTPOOL_H

#include <cstddef>
#include <cstdint>

namespace Orvex {

class CacheTextPool {
  public:
    struct Text;  // a stored text; null stands for the empty text

    CacheTextPool() = default;
    ~CacheTextPool();
    CacheTextPool(const CacheTextPool&) = delete;
    CacheTextPool& operator=(const CacheTextPool&) = delete;

    // The bytes that Acquire of this text would add (0 when it is stored already, or empty).
    uint64_t CostOf(const char* chars, size_t size) const;
    // The same for one of several texts acquired together, *pending of them new and costed
    // before it (so that the bucket array's growth is counted when it comes, and once); counts
    // this one in *pending when it is new.
    uint64_t CostOf(const char* chars, size_t size, size_t* pending) const;
    // A reference to the stored text, storing it first when new; null for the empty text.
    // *ok is false when memory is lacking (null is then no text at all).
    const Text* Acquire(const char* chars, size_t size, bool* ok);
    // Lets a reference go; the text is freed with its last one. Null is ignored.
    void Release(const Text* text);

    // Frees every text and the bucket array, for a cache made again (perhaps for a smaller
    // setting) once its entries are gone. REQUIRES: no reference is held.
    void Clear();

    static const char* Chars(const Text* text);
    static size_t Size(const Text* text);

    // What the pool holds: its texts and its bucket array.
    uint64_t Bytes() const { return m_bytes; }
    size_t Count() const { return m_count; }

  private:
    static uint32_t HashOf(const char* chars, size_t size);
    Text* FindText(const char* chars, size_t size, uint32_t hash) const;
    static uint64_t BucketArrayBytes(size_t buckets);
    static uint64_t TextBytes(size_t size);
    bool Grow();

    Text** m_buckets = nullptr;
    size_t m_bucketCount = 0;  // a power of two, or 0 before the first text
    size_t m_count = 0;
    uint64_t m_bytes = 0;
};

}  // namespace Orvex

#endif
