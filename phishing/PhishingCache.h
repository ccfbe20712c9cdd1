// The phishing answers of the service, kept for a day so that a URL scored recently is answered
// without asking again; keyed by the MD5 digest of the normalised URL. One process-wide object;
// every method is safe from any thread (the cache's own lock guards each call). Without a cache
// (size setting 0, before InitializePhishing or after ShutdownPhishing) lookups miss and adds
// store nothing.
#ifndef ORVEX_PHISHING_PHISHINGCACHE_H
#define ORVEX_PHISHING_PHISHINGCACHE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ResultCache.h"
#include "orvex/Phishing.h"

namespace Orvex {

// One cached answer, copied bytewise.
struct PhishingCacheEntry {
    // Bytes of a target text, terminator included. An answer whose target is longer is not
    // cached, so a cached answer is always the whole answer.
    static constexpr size_t kTargetBytes = 128;

    int32_t score = 0;
    char target[kTargetBytes] = {};
};

class PhishingCache {
  public:
    static PhishingCache& Instance();

    // Creates the cache for "PhishingCacheSizeMBytes" (none for 0). Throws std::bad_alloc
    // (after logging) when it cannot be created.
    void Init();
    void Shutdown();

    // The answer cached for a normalised URL, into score and target.
    bool Lookup(const std::string& url, int32_t& score, std::string& target);
    // Caches an answer for the record's normalised url; an answer already cached for it stays.
    // False when the cache refused it (an answer there already, the cache full of live answers,
    // a target too long); true, storing nothing, without a cache.
    bool Add(const OrvexPhishing& record, int32_t score, const std::string& target);
    uint32_t RecordCount();

  private:
    PhishingCache() = default;
    PhishingCache(const PhishingCache&) = delete;
    PhishingCache& operator=(const PhishingCache&) = delete;

    ResultCache<PhishingCacheEntry> m_cache;
};

}  // namespace Orvex

#endif
