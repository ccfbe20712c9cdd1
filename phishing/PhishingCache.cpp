/*
 * Forwards to one result cache under a digest of the URL's bytes, so an answer from Add is found
 * by Lookup only when both are given the identical normalised text.
 */
#include "phishing/PhishingCache.h"

#include "core/Configuration.h"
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
    m_cache.Create(Configuration::Instance().GetPhishingCacheSizeMB(), kEntryEstimateBytes,
                   kTypicalTargetBytes);
}

void PhishingCache::Shutdown() {
    m_cache.Destroy();
}

bool PhishingCache::Lookup(const std::string& url, int32_t& score, std::string& target) {
    // score and target are written only inside this callback; the text is copied by its size.
    return m_cache.Lookup(KeyOf(url), [&](int32_t stored, const char* text, size_t size) {
        score = stored;
        target.assign(text, size);
    });
}

bool PhishingCache::Add(const OrvexPhishing& record, int32_t score, const std::string& target) {
    // A target of 127 bytes is still stored; one of 128 is refused before the digest is computed.
    if (target.size() > kMaxTargetChars) return false;
    return m_cache.Insert(KeyOf(record.url), score, target.data(), target.size(), 0);
}

uint32_t PhishingCache::RecordCount() {
    return m_cache.RecordCount();
}

}  // namespace Orvex
