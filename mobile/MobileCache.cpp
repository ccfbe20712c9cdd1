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
    return IdKey(id.data(), id.size());
}

Md5Key MobileCache::IdKey(const char* id, size_t size) {
    Md5Key key;
    md5_strtokey(id, size, &key);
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
        android.Reset(CreateCacheForBudget(sizeMiB, kEntryEstimateBytes, kTypicalEntryBytes),
                      &DeleteAndroidEntry);
        index.Reset(CreateCacheForBudget(sizeMiB, kEntryEstimateBytes, kTypicalEntryBytes),
                    &ReleaseIndexEntry);
    }
    if (const uint16_t sizeMiB = config.GetIosCacheSizeMB()) {
        ios.Reset(CreateCacheForBudget(sizeMiB, kEntryEstimateBytes, kTypicalEntryBytes),
                  &DeleteIosEntry);
    }
    StripedWriteLocker lock(&m_lock);
    DestroyLocked();
    m_android = android.Release();
    m_index = index.Release();
    m_ios = ios.Release();
    m_androidBudget.limitBytes = config.GetAndroidCacheSizeMB() * kCacheBytesPerMiB;
    m_iosBudget.limitBytes = config.GetIosCacheSizeMB() * kCacheBytesPerMiB;
    return true;
}

void MobileCache::Shutdown() {
    StripedWriteLocker lock(&m_lock);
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
    // The entries gave their texts back as they went; the bucket arrays go too, so a cache
    // made again for a smaller setting does not start past it.
    for (Budget* budget : {&m_androidBudget, &m_iosBudget}) {
        budget->limitBytes = 0;
        budget->entryBytes = 0;
        budget->texts.Clear();
    }
}

uint64_t MobileCache::OwnedBytesLocked(bool android) const {
    if (!android) {
        return (m_ios ? icache_owned_bytes(m_ios) : 0) + m_iosBudget.entryBytes +
               m_iosBudget.texts.Bytes();
    }
    return (m_android ? icache_owned_bytes(m_android) : 0) +
           (m_index ? icache_owned_bytes(m_index) : 0) + m_androidBudget.entryBytes +
           m_androidBudget.texts.Bytes();
}

bool MobileCache::MakeRoomLocked(bool android, const Md5Key& key, const Md5Key* altKey,
                                 const MobileAppInfo& record) {
    icache* cache = android ? m_android : m_ios;
    const Budget& budget = android ? m_androidBudget : m_iosBudget;
    auto fits = [&] {
        uint64_t needed = OwnedBytesLocked(android) + icache_add_growth_bytes(cache, &key) +
                          Entry::OwnedBytesOf(record) + Entry::TextCostOf(record, budget.texts);
        if (altKey) needed += icache_add_growth_bytes(m_index, altKey);
        return needed <= budget.limitBytes;
    };
    if (fits()) return true;
    // As a full cache does: expired entries make room (an Android entry takes its index entry
    // with it); live ones are never pushed out.
    int purged = icache_purge(cache);
    if (android && m_index) purged += icache_purge(m_index) > 0 ? 1 : 0;
    return purged > 0 && fits();
}

const MobileCache::Entry* MobileCache::Peek(const MobileAppInfo& record, bool android,
                                            bool* expired) const {
    *expired = false;
    if (!record.id.empty()) {
        icache* cache = android && m_android ? m_android : m_ios;
        if (cache) {
            const Md5Key key = IdKey(record.id);
            return static_cast<const Entry*>(icache_peek(cache, &key, expired));
        }
    }
    if (!android || !m_index || record.altkey.empty()) return nullptr;
    const Md5Key altKey = AlternateKey(record.altkey);
    const Entry* entry = static_cast<const Entry*>(icache_peek(m_index, &altKey, expired));
    if (!entry || !m_android) return nullptr;
    const Md5Key idKey = IdKey(entry->Id(), entry->IdSize());
    return icache_peek(m_android, &idKey, expired) == entry ? entry : nullptr;
}

const MobileCache::Entry* MobileCache::Find(const MobileAppInfo& record, bool android) {
    if (!record.id.empty()) {
        icache* cache = android && m_android ? m_android : m_ios;
        if (cache) {
            const Md5Key key = IdKey(record.id);
            return static_cast<const Entry*>(icache_lookup(cache, &key));
        }
    }
    if (!android || !m_index || record.altkey.empty()) return nullptr;
    const Md5Key altKey = AlternateKey(record.altkey);
    const Entry* entry = static_cast<const Entry*>(icache_lookup(m_index, &altKey));
    if (!entry || !m_android) return nullptr;
    // The index answers only with a live Android entry; asking for it also drops an expired
    // one, and its index entry with it.
    const Md5Key idKey = IdKey(entry->Id(), entry->IdSize());
    const uintptr_t expected = reinterpret_cast<uintptr_t>(entry);
    const void* live = icache_lookup(m_android, &idKey);
    return reinterpret_cast<uintptr_t>(live) == expected ? entry : nullptr;
}

bool MobileCache::Lookup(MobileAppInfo* record, bool android) {
    {
        StripedReadLocker lock(&m_lock);
        bool expired;
        if (const Entry* stored = Peek(*record, android, &expired)) {
            stored->CopyTo(record);
            return true;
        }
        if (!expired) return false;
    }
    // An expired entry was met: taken out under the exclusive lock, unless a fresh one came.
    StripedWriteLocker lock(&m_lock);
    const Entry* stored = Find(*record, android);
    if (!stored) return false;
    stored->CopyTo(record);
    return true;
}

void MobileCache::Add(const MobileAppInfo& record) {
    const Md5Key key = IdKey(record.id);
    std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
    if (!entry) return;
    entry->bytes = Entry::OwnedBytesOf(record);
    const bool android = record.androiddata != nullptr;
    const std::string altKeyText = android ? record.androiddata->key : "";
    entry->altKey = AlternateKey(altKeyText);
    StripedWriteLocker lock(&m_lock);
    icache* cache = android ? m_android : m_ios;
    if (!cache || icache_lookup(cache, &key) != nullptr) return;
    // The lookup also dropped an expired entry of the key, which icache_add would not replace.
    Budget& budget = android ? m_androidBudget : m_iosBudget;
    const bool indexing = android && m_index && !altKeyText.empty();
    if (!MakeRoomLocked(android, key, indexing ? &entry->altKey : nullptr, record)) return;
    if (!entry->Store(record, budget.texts)) return;
    if (icache_add(cache, &key, entry.get(), 0) != 0) {
        entry->Release(budget.texts);
        return;
    }
    Entry* stored = entry.release();  // the cache owns it now
    budget.entryBytes += stored->bytes;
    // A live index entry of another answer with the same alternate key stays.
    if (indexing && icache_lookup(m_index, &stored->altKey) == nullptr) {
        stored->indexed = icache_add(m_index, &stored->altKey, stored, 0) == 0;
    }
}

void MobileCache::RemoveIndexLocked(const Entry* entry) {
    if (!m_index) return;
    // Another answer with an alternate key of the same number may own the entry.
    if (icache_lookup(m_index, &entry->altKey) == entry) icache_remove(m_index, &entry->altKey);
}

void MobileCache::DeleteAndroidEntry(void* stored) {
    Entry* entry = static_cast<Entry*>(stored);
    if (!entry) return;
    if (entry->indexed) g_cache->RemoveIndexLocked(entry);
    g_cache->m_androidBudget.entryBytes -= entry->bytes;
    entry->Release(g_cache->m_androidBudget.texts);
    delete entry;
}

void MobileCache::ReleaseIndexEntry(void*) {}

void MobileCache::DeleteIosEntry(void* stored) {
    Entry* entry = static_cast<Entry*>(stored);
    if (!entry) return;
    g_cache->m_iosBudget.entryBytes -= entry->bytes;
    entry->Release(g_cache->m_iosBudget.texts);
    delete entry;
}

}  // namespace Orvex
