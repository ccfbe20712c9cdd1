#include "file/Md5FileCache.h"

#include "core/Configuration.h"
#include "engine/ResultCache.h"
#include "file/Md5FileCacheEntry.h"

namespace Orvex {

Md5FileCache& Md5FileCache::Instance() {
    static Md5FileCache instance;
    return instance;
}

Md5FileCache::~Md5FileCache() {
    ScopedLock lock(&m_lock);
    DestroyLocked();
}

bool Md5FileCache::Init() {
    const uint16_t sizeMiB = Configuration::Instance().GetMd5CacheSizeMB();
    icache* cache = sizeMiB != 0 ? CreateCacheForBudget(sizeMiB, kEntryEstimateBytes) : nullptr;
    if (cache) icache_set_data_destructor(cache, &DeleteMd5FileCacheEntry);
    ScopedLock lock(&m_lock);
    DestroyLocked();
    m_cache = cache;
    return true;
}

void Md5FileCache::Shutdown() {
    ScopedLock lock(&m_lock);
    DestroyLocked();
}

void Md5FileCache::DestroyLocked() {
    if (m_cache) icache_destroy(m_cache);
    m_cache = nullptr;
}

bool Md5FileCache::Lookup(Md5FileInformation* record) {
    ScopedLock lock(&m_lock);
    if (!m_cache) return false;
    const Md5FileCacheEntry* entry =
        static_cast<const Md5FileCacheEntry*>(icache_lookup_str(m_cache, record->md5));
    if (!entry) return false;
    entry->CopyTo(*record);
    return true;
}

void Md5FileCache::Add(const Md5FileInformation& record) {
    ScopedLock lock(&m_lock);
    // The lookup also drops an expired entry of the digest, which icache_add would not replace.
    if (!m_cache || icache_lookup_str(m_cache, record.md5)) return;
    Md5FileCacheEntry* entry = new (std::nothrow) Md5FileCacheEntry();
    if (!entry) return;
    entry->Assign(record);
    if (icache_add_str(m_cache, record.md5, entry, 0) != 0) delete entry;
}

uint32_t Md5FileCache::RecordCount() {
    ScopedLock lock(&m_lock);
    return m_cache ? m_cache->record_count : 0;
}

}  // namespace Orvex
