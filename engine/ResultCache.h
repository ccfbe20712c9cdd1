// A module's cache of earlier answers that are fixed-size records (the URL caches): each record
// kept in a block of its own size, the whole within the size setting (engine/ResultCacheCore.h).
// Lookups share the lock (striped, so lookups on different threads do not contend) and only
// read; a lookup that meets an expired record takes it out afterwards under the exclusive lock,
// as adds do. Owned by the module's cache singleton; every method is safe from any thread.
// TextResultCache adds to each record one text, stored once for all the records that carry it.
#ifndef ORVEX_ENGINE_RESULTCACHE_H
#define ORVEX_ENGINE_RESULTCACHE_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/ResultCacheCore.h"

namespace Orvex {

template <class T>
class ResultCache {
    static_assert(std::is_trivially_copyable<T>::value, "cached records are copied bytewise");

  public:
    ResultCache() : m_core(sizeof(T), nullptr) {}
    ResultCache(const ResultCache&) = delete;
    ResultCache& operator=(const ResultCache&) = delete;

    // The records that fit a budget of sizeMiB.
    static uint32_t RecordCountFor(uint16_t sizeMiB) {
        return CacheRecordCount(sizeMiB, sizeof(T));
    }

    // Replaces the cache with an empty one for a setting of sizeMiB. Throws std::bad_alloc
    // (after logging) when the cache cannot be created; caching of this kind is then off.
    void Create(uint16_t sizeMiB) { m_core.Create(sizeMiB, sizeof(T), 0); }
    void Destroy() { m_core.Destroy(); }

    // Copies the live record of the key into out.
    bool Lookup(const Md5Key& key, T* out) {
        return m_core.Lookup(key, [out](const void* block) { memcpy(out, block, sizeof(T)); });
    }

    // Stores a copy under the key; a live record of the key is overwritten in place and keeps
    // its expiry. ttl 0 is the cache's default. Without a cache: true, nothing stored.
    bool Store(const Md5Key& key, const T& value, uint32_t ttl) {
        return m_core.Add(
            key,
            [&value](void* block) {
                memcpy(block, &value, sizeof(T));
                return true;
            },
            NoTexts, CopyOf(value), ttl);
    }

    // Stores a copy under the key unless a live record of the key is there: that first answer
    // stays until it expires, and false is returned. ttl 0 is the cache's default. Without a
    // cache: true, nothing stored.
    bool Insert(const Md5Key& key, const T& value, uint32_t ttl) {
        return m_core.Add(
            key, [](void*) { return false; }, NoTexts, CopyOf(value), ttl);
    }

    // Records in the cache, 0 without one.
    uint32_t RecordCount() { return m_core.RecordCount(); }
    // Whether the cache exists (its setting is not 0): without one, nothing is worth keying.
    bool IsOn() const { return m_core.IsOn(); }
    ResultCacheCore& Core() { return m_core; }

  private:
    static uint64_t NoTexts(const CacheTextPool&) { return 0; }
    static auto CopyOf(const T& value) {
        return [&value](void* block, CacheTextPool&) {
            memcpy(block, &value, sizeof(T));
            return true;
        };
    }

    ResultCacheCore m_core;
};

template <class T>
class TextResultCache {
    static_assert(std::is_trivially_copyable<T>::value, "cached records are copied bytewise");

  public:
    TextResultCache() : m_core(sizeof(Entry), &ReleaseText) {}
    TextResultCache(const TextResultCache&) = delete;
    TextResultCache& operator=(const TextResultCache&) = delete;

    // As ResultCache::Create; estimateBytes is the data a record is reckoned with in the record
    // count, textBytes what a record's text typically adds.
    void Create(uint16_t sizeMiB, uint32_t estimateBytes, uint64_t textBytes) {
        m_core.Create(sizeMiB, estimateBytes, textBytes);
    }
    void Destroy() { m_core.Destroy(); }

    // Calls read(record, text, size) with the live record of the key, under the shared lock.
    template <class Read>
    bool Lookup(const Md5Key& key, Read read) {
        return m_core.Lookup(key, [&read](const void* block) {
            const Entry* entry = static_cast<const Entry*>(block);
            read(entry->record, CacheTextPool::Chars(entry->text),
                 CacheTextPool::Size(entry->text));
        });
    }

    // Stores a copy with its text unless a live record of the key is there (false then).
    // ttl 0 is the cache's default. Without a cache: true, nothing stored.
    bool Insert(const Md5Key& key, const T& record, const char* text, size_t size, uint32_t ttl) {
        return m_core.Add(
            key, [](void*) { return false; },
            [text, size](const CacheTextPool& texts) { return texts.CostOf(text, size); },
            [&record, text, size](void* block, CacheTextPool& texts) {
                bool ok;
                const CacheTextPool::Text* stored = texts.Acquire(text, size, &ok);
                if (!ok) return false;
                Entry* entry = static_cast<Entry*>(block);
                entry->text = stored;
                memcpy(&entry->record, &record, sizeof(T));
                return true;
            },
            ttl);
    }

    uint32_t RecordCount() { return m_core.RecordCount(); }
    bool IsOn() const { return m_core.IsOn(); }
    ResultCacheCore& Core() { return m_core; }

  private:
    struct Entry {
        const CacheTextPool::Text* text;
        T record;
    };
    static_assert(std::is_trivially_copyable<Entry>::value, "entries live in raw blocks");

    static void ReleaseText(ResultCacheCore& core, void* block) {
        core.Texts().Release(static_cast<Entry*>(block)->text);
    }

    ResultCacheCore m_core;
};

}  // namespace Orvex

#endif
