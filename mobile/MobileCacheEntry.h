// One app answer kept by the app caches, compact: its texts and list items each a reference to
// the cache's shared texts (reputations, ratings, categories and the like repeat across apps),
// its numbers inline, and the AndroidData it shares with the host's records. Owned by the
// icache of its platform; built, read and released under the app cache's lock.
#ifndef ORVEX_MOBILE_MOBILECACHEENTRY_H
#define ORVEX_MOBILE_MOBILECACHEENTRY_H

#include <cstdint>
#include <memory>

#include "engine/CacheTextPool.h"
#include "orvex/Md5.h"
#include "orvex/MobileLookup.h"

namespace Orvex {

class MobileCacheEntry {
  public:
    MobileCacheEntry() = default;
    ~MobileCacheEntry();
    MobileCacheEntry(const MobileCacheEntry&) = delete;
    MobileCacheEntry& operator=(const MobileCacheEntry&) = delete;

    // What an entry of the record owns but its texts: the entry, its list block, its
    // AndroidData (charged whole: the entry keeps it alive).
    static uint64_t OwnedBytesOf(const MobileAppInfo& record);
    // What storing the record's texts adds to texts: those new to it.
    static uint64_t TextCostOf(const MobileAppInfo& record, const CacheTextPool& texts);
    // Takes the record's answer (requestid becomes 0); false when memory is lacking, the entry
    // then holding nothing.
    bool Store(const MobileAppInfo& record, CacheTextPool& texts);
    // Gives the texts back before the entry goes.
    void Release(CacheTextPool& texts);
    // Copies the whole stored answer over the record, sharing its AndroidData, but for the
    // record's requestid.
    void CopyTo(MobileAppInfo* record) const;

    const char* Id() const { return CacheTextPool::Chars(m_texts[0]); }
    size_t IdSize() const { return CacheTextPool::Size(m_texts[0]); }

    Md5Key altKey;  // the key its index entry was made under: the cache's own
    bool indexed = false;
    uint64_t bytes = 0;  // OwnedBytesOf its record, as charged

  private:
    static constexpr size_t kTextFields = 10;

    const CacheTextPool::Text* m_texts[kTextFields] = {};
    const CacheTextPool::Text** m_items = nullptr;  // categories, then remarks
    uint32_t m_categories = 0;
    uint32_t m_remarks = 0;
    std::shared_ptr<AndroidData> m_androiddata;
    int64_t m_size = 0;
    int32_t m_ratingscount = 0;
    float m_customerrating = 0;
    float m_price = 0;
    LookupStatus m_status = StatusPending;
};

}  // namespace Orvex

#endif
