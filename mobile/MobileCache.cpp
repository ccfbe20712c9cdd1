#include "mobile/MobileCache.h"

#include <cstdint>
#include <memory>
#include <new>

#include "core/Configuration.h"
#include "core/Md5.h"
#include "engine/ResultCache.h"

namespace Orvex {

namespace {

constexpr size_t kHexKeyDigits = 32;

// The one cache object, for the data destructors, which icache calls without it; set once it is
// built, so they never ask Instance while the object is being destroyed at exit.
MobileCache* g_cache = nullptr;

// Destroys what it holds unless released: caches made before a later one failed.
class CacheGuard {
  public:
    CacheGuard() = default;
    ~CacheGuard() {
        if (m_cache) icache_destroy(m_cache);
    }
    CacheGuard(const CacheGuard&) = delete;
    CacheGuard& operator=(const CacheGuard&) = delete;
    void Reset(icache* cache, icache_data_destructor destructor) {
        m_cache = cache;
        if (m_cache) icache_set_data_destructor(m_cache, destructor);
    }
    icache* Release() {
        icache* cache = m_cache;
        m_cache = nullptr;
        return cache;
    }

  private:
    icache* m_cache = nullptr;
};

// Adds stored under key unless a live entry is there; the lookup also drops an expired entry of
// the key, which icache_add would not replace. True when stored belongs to the cache now.
bool AddNew(icache* cache, const Md5Key& key, void* stored) {
    if (icache_lookup(cache, &key) != nullptr) return false;
    return icache_add(cache, &key, stored, 0) == 0;
}

}  // namespace

MobileCache& MobileCache::Instance() {
    static MobileCache instance;
    return instance;
}

MobileCache::MobileCache() {
    g_cache = this;
}

MobileCache::~MobileCache() {
    Shutdown();
}

Md5Key MobileCache::IdKey(const std::string& id) {
    Md5Key key;
    md5_strtokey(id.data(), id.size(), &key);
    return key;
}

Md5Key MobileCache::AlternateKey(const std::string& key) {
    Md5Key parsed;
    if (key.size() <= kHexKeyDigits && AreHexDigits(key.data(), key.size())) {
        Md5TextToKey(key.c_str(), &parsed);
    } else {
        // Read as digits, every such text would be 0 and share one entry.
        md5_strtokey(key.data(), key.size(), &parsed);
    }
    return parsed;
}

bool MobileCache::Init() {
    const Configuration& config = Configuration::Instance();
    CacheGuard android, index, ios;
    if (const uint16_t sizeMiB = config.GetAndroidCacheSizeMB()) {
        android.Reset(CreateCacheForBudget(sizeMiB, kEntryEstimateBytes), &DeleteAndroidEntry);
        index.Reset(CreateCacheForBudget(sizeMiB, kEntryEstimateBytes), &ReleaseIndexEntry);
    }
    if (const uint16_t sizeMiB = config.GetIosCacheSizeMB()) {
        ios.Reset(CreateCacheForBudget(sizeMiB, kEntryEstimateBytes), &DeleteIosEntry);
    }
    ScopedLock lock(&m_lock);
    DestroyLocked();
    m_android = android.Release();
    m_index = index.Release();
    m_ios = ios.Release();
    return true;
}

void MobileCache::Shutdown() {
    ScopedLock lock(&m_lock);
    DestroyLocked();
}

void MobileCache::DestroyLocked() {
    // The Android cache first: its entries' destructor clears their index entries.
    if (m_android) icache_destroy(m_android);
    m_android = nullptr;
    if (m_index) icache_destroy(m_index);
    m_index = nullptr;
    if (m_ios) icache_destroy(m_ios);
    m_ios = nullptr;
}

const MobileAppInfo* MobileCache::Find(const MobileAppInfo& record, bool android) {
    if (!record.id.empty()) {
        icache* cache = android && m_android ? m_android : m_ios;
        if (cache) {
            const Md5Key key = IdKey(record.id);
            const Entry* entry = static_cast<const Entry*>(icache_lookup(cache, &key));
            return entry ? &entry->record : nullptr;
        }
    }
    if (!android || !m_index || record.altkey.empty()) return nullptr;
    const Md5Key altKey = AlternateKey(record.altkey);
    const Entry* entry = static_cast<const Entry*>(icache_lookup(m_index, &altKey));
    if (!entry || !m_android) return nullptr;
    // The index answers only with a live Android entry; asking for it also drops an expired
    // one, and its index entry with it.
    const Md5Key idKey = IdKey(entry->record.id);
    const uintptr_t expected = reinterpret_cast<uintptr_t>(entry);
    const void* live = icache_lookup(m_android, &idKey);
    return reinterpret_cast<uintptr_t>(live) == expected ? &entry->record : nullptr;
}

bool MobileCache::Lookup(MobileAppInfo* record, bool android) {
    ScopedLock lock(&m_lock);
    const MobileAppInfo* stored = Find(*record, android);
    if (!stored) return false;
    const uint32_t requestId = record->requestid;
    *record = *stored;
    record->requestid = requestId;
    return true;
}

void MobileCache::Add(const MobileAppInfo& record) {
    const Md5Key key = IdKey(record.id);
    std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
    if (!entry) return;
    try {
        entry->record = record;
    } catch (const std::bad_alloc&) {
        return;
    }
    entry->record.requestid = 0;
    const std::string altKeyText = record.androiddata ? record.androiddata->key : "";
    entry->altKey = AlternateKey(altKeyText);
    ScopedLock lock(&m_lock);
    icache* cache = record.androiddata ? m_android : m_ios;
    if (!cache || !AddNew(cache, key, entry.get())) return;
    Entry* stored = entry.release();  // the cache owns it now
    if (cache == m_android && m_index && !altKeyText.empty()) {
        stored->indexed = AddNew(m_index, stored->altKey, stored);
    }
}

void MobileCache::RemoveIndex(const Entry* entry) {
    ScopedLock lock(&m_lock);
    if (!m_index) return;
    // Another answer with an alternate key of the same number may own the entry.
    if (icache_lookup(m_index, &entry->altKey) == entry) icache_remove(m_index, &entry->altKey);
}

void MobileCache::DeleteAndroidEntry(void* stored) {
    Entry* entry = static_cast<Entry*>(stored);
    if (!entry) return;
    if (entry->indexed) g_cache->RemoveIndex(entry);
    delete entry;
}

void MobileCache::ReleaseIndexEntry(void*) {}

void MobileCache::DeleteIosEntry(void* stored) {
    delete static_cast<Entry*>(stored);
}

}  // namespace Orvex
