#include "phishing/PhishingCache.h"

#include <memory>

#include "core/Configuration.h"
#include "engine/ResultCache.h"
#include "orvex/Md5.h"

namespace Orvex {

namespace {

Md5Key KeyOf(const std::string& url) {
    Md5Key key;
    md5_strtokey(url.data(), url.size(), &key);
    return key;
}

void DeleteEntry(void* entry) {
    delete static_cast<PhishingCacheEntry*>(entry);
}

}  // namespace

PhishingCache& PhishingCache::Instance() {
    static PhishingCache cache;
    return cache;
}

PhishingCache::~PhishingCache() {
    ScopedLock lock(&m_lock);
    DestroyLocked();
}

void PhishingCache::Init() {
    const uint16_t sizeMiB = Configuration::Instance().GetPhishingCacheSizeMB();
    icache* cache = sizeMiB != 0 ? CreateCacheForBudget(sizeMiB, kEntryEstimateBytes) : nullptr;
    if (cache) icache_set_data_destructor(cache, &DeleteEntry);
    ScopedLock lock(&m_lock);
    DestroyLocked();
    m_cache = cache;
}

void PhishingCache::Shutdown() {
    ScopedLock lock(&m_lock);
    DestroyLocked();
}

void PhishingCache::DestroyLocked() {
    if (m_cache) icache_destroy(m_cache);
    m_cache = nullptr;
}

bool PhishingCache::Lookup(const std::string& url, int32_t& score, std::string& target) {
    const Md5Key key = KeyOf(url);
    ScopedLock lock(&m_lock);
    if (!m_cache) return false;
    const auto* entry = static_cast<const PhishingCacheEntry*>(icache_lookup(m_cache, &key));
    if (!entry) return false;
    score = entry->score;
    target = entry->target;
    return true;
}

bool PhishingCache::Add(const OrvexPhishing& record, int32_t score, const std::string& target) {
    if (target.size() > kMaxTargetChars) return false;
    const Md5Key key = KeyOf(record.url);
    ScopedLock lock(&m_lock);
    if (!m_cache) return true;
    // The lookup also drops an expired answer for the URL, which icache_add would not replace.
    if (icache_lookup(m_cache, &key)) return false;
    std::unique_ptr<PhishingCacheEntry> entry(new PhishingCacheEntry{target, score});
    if (icache_add(m_cache, &key, entry.get(), 0) != 0) return false;
    entry.release();  // the cache owns it now
    return true;
}

uint32_t PhishingCache::RecordCount() {
    ScopedLock lock(&m_lock);
    return m_cache ? m_cache->record_count : 0;
}

}  // namespace Orvex
