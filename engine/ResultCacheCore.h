// What every result cache is built on: an icache of entries kept in fixed-size blocks, the texts
// those entries share, the reader/writer lock every call on them takes, and the memory setting
// the cache keeps to. Besides its record count (from the setting with a fixed estimate per
// entry), the cache holds what it owns (the icache's handle, bucket array and overflow records,
// the entry blocks, the shared texts) at or under the setting: an add that would pass it first
// purges expired entries, as a full cache does, and is refused when that frees too little.
// Owned by one cache object; every method is safe from any thread. Lookups share the lock
// (striped, so lookups on different threads do not contend) and only read.
#ifndef ORVEX_ENGINE_RESULTCACHECORE_H
#define ORVEX_ENGINE_RESULTCACHECORE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/StripedRWSection.h"
#include "core/icache.h"
#include "engine/CacheSlab.h"
#include "engine/CacheTextPool.h"
#include "orvex/Md5.h"

namespace Orvex {

constexpr uint64_t kCacheBytesPerMiB = 1048576;

// The records that fit a budget of sizeMiB with dataBytes of data per record. The budget is taken
// in 64 bits, so settings of 4096 MiB and more keep their size instead of wrapping; icache caps
// the count at what it can hold. Every result cache's record count comes from this.
uint32_t CacheRecordCount(uint16_t sizeMiB, uint32_t dataBytes);

// A new empty icache capped at CacheRecordCount(sizeMiB, estimateBytes), with a bucket array
// for the entries that the setting can hold at entryBytes each besides their icache record (a
// bucket array for the record count alone can be larger than the setting). Logs and throws
// std::bad_alloc when it cannot be created, which leaves Initialize.
icache* CreateCacheForBudget(uint16_t sizeMiB, uint32_t estimateBytes, uint64_t entryBytes);

class ResultCacheCore {
  public:
    // What an entry holds besides its block (its texts), given back when the entry goes.
    using Release = void (*)(ResultCacheCore& core, void* block);

    // Entries of blockBytes each; release (null when entries hold nothing else) runs on each
    // entry that leaves the cache.
    ResultCacheCore(size_t blockBytes, Release release);
    ~ResultCacheCore();
    ResultCacheCore(const ResultCacheCore&) = delete;
    ResultCacheCore& operator=(const ResultCacheCore&) = delete;

    // Replaces the cache with an empty one for a setting of sizeMiB (none for 0); textBytes is
    // what an entry's texts typically add. Throws std::bad_alloc (after logging) when the cache
    // cannot be created; the cache is then absent.
    void Create(uint16_t sizeMiB, uint32_t estimateBytes, uint64_t textBytes);
    void Destroy();

    // Whether a cache exists. Without one every call returns at once, taking no lock, so a
    // cache that is off costs its callers nothing (a caller may also skip making the key).
    bool IsOn() const { return m_on.load(std::memory_order_acquire); }

    // Calls read(block) with the key's live entry under the shared lock; an expired entry is
    // taken out under the exclusive lock first. False on a miss or without a cache.
    template <class Read>
    bool Lookup(const Md5Key& key, Read read) {
        if (!IsOn()) return false;
        {
            StripedReadLocker lock(&m_lock);
            if (m_cache == nullptr) return false;
            bool expired;
            if (const void* block = icache_peek(m_cache, &key, &expired)) {
                read(block);
                return true;
            }
            if (!expired) return false;
        }
        StripedWriteLocker lock(&m_lock);
        if (m_cache == nullptr) return false;
        // Takes the expired entry out, unless another thread stored a fresh one meanwhile.
        const void* block = icache_lookup(m_cache, &key);
        if (block == nullptr) return false;
        read(block);
        return true;
    }

    // Adds a new entry unless a live one of the key is there (an expired one is taken out).
    // overwrite(block) is called on a live entry instead and decides the result; without it
    // (null) a live entry refuses the add. cost(pool) gives what the entry's texts would add;
    // make(block, pool) fills a new block and is false when memory is lacking. Without a cache:
    // true, nothing stored.
    template <class Overwrite, class Cost, class Make>
    bool Add(const Md5Key& key, Overwrite overwrite, Cost cost, Make make, uint32_t ttl) {
        if (!IsOn()) return true;
        StripedWriteLocker lock(&m_lock);
        if (m_cache == nullptr) return true;
        if (void* block = icache_lookup(m_cache, &key)) return overwrite(block);
        // As a full cache does: expired entries make room; live ones are never pushed out.
        if (!FitsLocked(key, cost(m_texts)) &&
            (icache_purge(m_cache) <= 0 || !FitsLocked(key, cost(m_texts))))
            return false;
        void* block = m_slab->Allocate();
        if (block == nullptr) return false;
        if (!make(block, m_texts)) {
            m_slab->Free(block);
            return false;
        }
        if (icache_add(m_cache, &key, block, ttl) == 0) return true;
        DestroyEntry(this, block);
        return false;
    }

    // Entries in the cache, 0 without one.
    uint32_t RecordCount();
    // What the cache owns now, 0 without one.
    uint64_t OwnedBytes();
    // The setting in bytes, 0 without a cache.
    uint64_t LimitBytes();

    // The shared texts. REQUIRES: m_lock is held (for writing, to change them).
    CacheTextPool& Texts() { return m_texts; }

    // The test's view: runs visit(cache) under the exclusive lock.
    template <class Visit>
    void WithCacheLocked(Visit visit) {
        StripedWriteLocker lock(&m_lock);
        visit(m_cache);
    }

  private:
    // The icache's destructor of the entries. REQUIRES: m_lock is held for writing.
    static void DestroyEntry(void* core, void* block);
    // Whether a new entry of the key whose texts add textBytes stays within the setting.
    // REQUIRES: m_lock is held.
    bool FitsLocked(const Md5Key& key, uint64_t textBytes) const;
    // REQUIRES: m_lock is held.
    uint64_t OwnedBytesLocked() const;
    // REQUIRES: m_lock is held for writing.
    void DestroyLocked();

    const size_t m_blockBytes;
    const Release m_release;
    StripedRWSection m_lock;
    icache* m_cache = nullptr;          // REQUIRES: m_lock is held
    std::unique_ptr<CacheSlab> m_slab;  // REQUIRES: m_lock is held; the entries' blocks
    CacheTextPool m_texts;              // REQUIRES: m_lock is held
    uint64_t m_limitBytes = 0;          // REQUIRES: m_lock is held
    // m_cache != nullptr, readable without the lock; set only under it for writing.
    std::atomic<bool> m_on{false};
};

}  // namespace Orvex

#endif
