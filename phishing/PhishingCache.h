// The phishing answers of the service, kept for a day so that a URL scored recently is answered
// without asking again; keyed by the MD5 digest of the normalised URL. One process-wide object;
// every method is safe from any thread (lookups share the cache's striped lock). Entries keep the
// score inline and the target once for all the entries that name it. Without a cache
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

class PhishingCache {
  public:
    // The data bytes per entry that the record count is reckoned with.
    static constexpr uint32_t kEntryEstimateBytes = 16;
    // What an entry's target typically adds: targets are brand names that many URLs share.
    static constexpr uint64_t kTypicalTargetBytes = 8;
    // The longest target an answer may have to be cached. Targets are short names; without a
    // limit a service sending long ones would grow the cache far past its size setting. Longer
    // answers are asked again each time, never cut.
    static constexpr size_t kMaxTargetChars = 127;

    static PhishingCache& Instance();

    // Creates the cache for "PhishingCacheSizeMBytes" (none for 0), replacing one there
    // already. Throws std::bad_alloc (after logging) when it cannot be created.
    void Init();
    // Destroys the cache and every entry in it.
    void Shutdown();

    // The answer cached for a normalised URL, into score and target.
    bool Lookup(const std::string& url, int32_t& score, std::string& target);
    // Caches an answer for the record's normalised url; an answer already cached for it stays.
    // False when the cache refused it (an answer there already, the cache full of live answers,
    // a target longer than kMaxTargetChars); true, storing nothing, without a cache.
    bool Add(const OrvexPhishing& record, int32_t score, const std::string& target);
    uint32_t RecordCount();

  private:
    friend struct PhishingCacheProbe;  // the tests' view of the icache

    PhishingCache() = default;
    ~PhishingCache() = default;
    PhishingCache(const PhishingCache&) = delete;
    PhishingCache& operator=(const PhishingCache&) = delete;

    TextResultCache<int32_t> m_cache;  // the score, with the target as text
};

}  // namespace Orvex

#endif
