// A module's cache of earlier answers: an icache of fixed-size records with the lock that every
// call on it needs (icache has none). Lookups share the lock (striped, so lookups on different
// threads do not contend) and only read; a lookup that meets an expired record takes it out
// afterwards under the exclusive lock, as adds do. Owned by the module's cache singleton; every
// method is safe from any thread.
// The budget functions before it size every result cache, also those that keep objects of their
// own on icache directly.
#ifndef ORVEX_ENGINE_RESULTCACHE_H
#define ORVEX_ENGINE_RESULTCACHE_H

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "core/RWSection.h"
#include "core/StripedRWSection.h"
#include "core/icache.h"
#include "orvex/Log.h"
#include "orvex/Md5.h"

namespace Orvex {

constexpr uint64_t kCacheBytesPerMiB = 1048576;

// The records that fit a budget of sizeMiB with dataBytes of data per record. The budget is taken
// in 64 bits, so settings of 4096 MiB and more keep their size instead of wrapping; icache caps
// the count at what it can hold. Every result cache sizes itself with this.
inline uint32_t CacheRecordCount(uint16_t sizeMiB, uint32_t dataBytes) {
    return icache_calc_record_count(sizeMiB * kCacheBytesPerMiB, dataBytes);
}

// A new empty icache for a budget of sizeMiB (see CacheRecordCount). Logs and throws
// std::bad_alloc when it cannot be created, which leaves Initialize.
inline icache* CreateCacheForBudget(uint16_t sizeMiB, uint32_t dataBytes) {
    icache* cache = icache_create(CacheRecordCount(sizeMiB, dataBytes));
    if (cache == nullptr) {
        Log(1, "Insufficient memory to allocate cache of size %" PRIu64,
            sizeMiB * kCacheBytesPerMiB);
        throw std::bad_alloc();
    }
    return cache;
}

template <class T>
class ResultCache {
    static_assert(std::is_trivially_copyable<T>::value, "cached records are copied bytewise");

  public:
    ResultCache() = default;
    ~ResultCache() { Destroy(); }
    ResultCache(const ResultCache&) = delete;
    ResultCache& operator=(const ResultCache&) = delete;

    // The records that fit a budget of sizeMiB.
    static uint32_t RecordCountFor(uint16_t sizeMiB) {
        return CacheRecordCount(sizeMiB, sizeof(T));
    }

    // Replaces the cache with an empty one sized for a budget of sizeMiB. Throws
    // std::bad_alloc (after logging) when the cache cannot be created; caching of this kind is
    // then off.
    void Create(uint16_t sizeMiB) {
        StripedWriteLocker lock(&m_lock);
        DestroyLocked();
        m_cache = CreateCacheForBudget(sizeMiB, sizeof(T));
    }

    void Destroy() {
        StripedWriteLocker lock(&m_lock);
        DestroyLocked();
    }

    // Copies the live record of the key into out.
    bool Lookup(const Md5Key& key, T* out) {
        {
            StripedReadLocker lock(&m_lock);
            if (m_cache == nullptr) return false;
            bool expired;
            if (const T* stored = static_cast<const T*>(icache_peek(m_cache, &key, &expired))) {
                *out = *stored;
                return true;
            }
            if (!expired) return false;
        }
        StripedWriteLocker lock(&m_lock);
        if (m_cache == nullptr) return false;
        // Takes the expired record out, unless another thread stored a fresh one meanwhile.
        const T* stored = static_cast<const T*>(icache_lookup(m_cache, &key));
        if (stored == nullptr) return false;
        *out = *stored;
        return true;
    }

    // Stores a copy under the key; a live record of the key is overwritten in place and keeps
    // its expiry. ttl 0 is the cache's default. Without a cache: true, nothing stored.
    bool Store(const Md5Key& key, const T& value, uint32_t ttl) {
        StripedWriteLocker lock(&m_lock);
        if (m_cache == nullptr) return true;
        if (T* stored = static_cast<T*>(icache_lookup(m_cache, &key))) {
            *stored = value;
            return true;
        }
        return AddLocked(key, value, ttl);
    }

    // Stores a copy under the key unless a live record of the key is there: that first answer
    // stays until it expires, and false is returned. ttl 0 is the cache's default. Without a
    // cache: true, nothing stored.
    bool Insert(const Md5Key& key, const T& value, uint32_t ttl) {
        StripedWriteLocker lock(&m_lock);
        if (m_cache == nullptr) return true;
        // The lookup also drops an expired record of the key, which icache_add would not replace.
        if (icache_lookup(m_cache, &key) != nullptr) return false;
        return AddLocked(key, value, ttl);
    }

    // Records in the cache, 0 without one.
    uint32_t RecordCount() {
        StripedReadLocker lock(&m_lock);
        return m_cache != nullptr ? m_cache->record_count : 0;
    }

  private:
    // A new record holding a copy; the copy is freed when icache refuses it (full of live
    // records, or out of memory). REQUIRES: m_lock is held for writing.
    bool AddLocked(const Md5Key& key, const T& value, uint32_t ttl) {
        T* copy = static_cast<T*>(malloc(sizeof(T)));
        if (copy == nullptr) return false;
        *copy = value;
        if (icache_add(m_cache, &key, copy, ttl) == 0) return true;
        free(copy);
        return false;
    }

    // REQUIRES: m_lock is held for writing.
    void DestroyLocked() {
        if (m_cache != nullptr) icache_destroy(m_cache);
        m_cache = nullptr;
    }

    StripedRWSection m_lock;
    icache* m_cache = nullptr;  // REQUIRES: m_lock is held
};

}  // namespace Orvex

#endif
