// Fixed-size blocks for the entries of one result cache, carved from chunks of the heap. Freed
// blocks are reused; chunks go back only with the slab, like icache's overflow records, so what
// the slab holds is exact and only grows. Not thread-safe: the owner's lock guards it.
#ifndef ORVEX_ENGINE_CACHESLAB_H
#define ORVEX_ENGINE_CACHESLAB_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvex {

class CacheSlab {
  public:
    // Blocks of blockBytes, at least a pointer's size.
    explicit CacheSlab(size_t blockBytes);
    ~CacheSlab();
    CacheSlab(const CacheSlab&) = delete;
    CacheSlab& operator=(const CacheSlab&) = delete;

    // A block, uninitialised; null when memory is lacking.
    void* Allocate();
    // Gives back a block of this slab.
    void Free(void* block);

    // What the slab holds: its chunks and their table.
    uint64_t Bytes() const;
    // What the next Allocate adds to Bytes.
    uint64_t GrowthBytes() const;

  private:
    static constexpr size_t kChunkBytes = 16384;

    bool AddChunk();

    size_t m_blockBytes;
    std::vector<char*> m_chunks;
    void* m_free = nullptr;  // freed blocks, linked through their first bytes
    char* m_next = nullptr;  // the last chunk's first block never handed out
    char* m_end = nullptr;   // the end of the last chunk's blocks
};

}  // namespace Orvex

#endif
