#include "phishing/PhishingCache.h"

#include <cstring>

#include "core/Configuration.h"
#include "core/StringUtil.h"
#include "orvex/Md5.h"

namespace Orvex {

namespace {

Md5Key KeyOf(const std::string& url) {
    Md5Key key;
    md5_strtokey(url.data(), url.size(), &key);
    return key;
}

}  // namespace

PhishingCache& PhishingCache::Instance() {
    static PhishingCache cache;
    return cache;
}

void PhishingCache::Init() {
    const uint16_t sizeMiB = Configuration::Instance().GetPhishingCacheSizeMB();
    if (sizeMiB == 0) {
        m_cache.Destroy();
        return;
    }
    m_cache.Create(sizeMiB);
}

void PhishingCache::Shutdown() {
    m_cache.Destroy();
}

bool PhishingCache::Lookup(const std::string& url, int32_t& score, std::string& target) {
    PhishingCacheEntry entry;
    if (!m_cache.Lookup(KeyOf(url), &entry)) return false;
    score = entry.score;
    target = entry.target;
    return true;
}

bool PhishingCache::Add(const OrvexPhishing& record, int32_t score, const std::string& target) {
    if (target.size() >= PhishingCacheEntry::kTargetBytes) return false;
    PhishingCacheEntry entry;
    entry.score = score;
    SafeStrCopy(entry.target, target.c_str(), sizeof entry.target);
    return m_cache.Insert(KeyOf(record.url), entry, 0);
}

uint32_t PhishingCache::RecordCount() {
    return m_cache.RecordCount();
}

}  // namespace Orvex
