// The app answers of the service, kept for the caches' time-to-live: Android answers by package
// name with an index of the alternate keys they were asked by, and iOS answers by app id. One
// process-wide object; every method is safe from any thread. One striped reader/writer lock
// guards the three caches: lookups share it, adds and the removal of expired entries take it
// whole; a lookup or add before Init or after Shutdown finds no cache. Each platform's caches
// (for Android with the index) hold what they own, entries and arrays, within its size setting.
#ifndef ORVEX_MOBILE_MOBILECACHE_H
#define ORVEX_MOBILE_MOBILECACHE_H

#include <string>

#include "core/StripedRWSection.h"
#include "core/icache.h"
#include "engine/CacheTextPool.h"
#include "mobile/MobileCacheEntry.h"
#include "orvex/MobileLookup.h"

namespace Orvex {

class MobileCache {
  public:
    // The data bytes per entry that the record counts are reckoned with: one stored pointer.
    static constexpr uint32_t kEntryEstimateBytes = 4;
    // What an entry typically owns, its answer's texts and lists included: the bucket arrays
    // are sized for the entries a setting holds at this size.
    static constexpr uint64_t kTypicalEntryBytes = 1536;

    static MobileCache& Instance();

    // Creates the Android cache with its index for "AndroidCacheSizeMBytes" and the iOS cache
    // for "IosCacheSizeMBytes" (none for 0), replacing those there already. Throws
    // std::bad_alloc (after logging) when a cache cannot be created. True otherwise.
    bool Init();
    // Destroys the Android cache (whose entries clear their index entries), the index, then the
    // iOS cache.
    void Shutdown();

    // On a hit copies the stored answer over the record (sharing its AndroidData) but keeps the
    // record's requestid; true. Android lookups without an Android cache search the iOS cache.
    bool Lookup(MobileAppInfo* record, bool android);
    // Stores a copy of an answer (with requestid 0) in the cache of its platform, and an Android
    // answer's alternate key in the index; an entry already there is kept.
    void Add(const MobileAppInfo& record);

    // The key of an app id; and that of an alternate key: up to 32 hexadecimal digits are read
    // as a number (so "00ab" and "ab" are one key), any other text is keyed by its MD5.
    static Md5Key IdKey(const std::string& id);
    static Md5Key IdKey(const char* id, size_t size);
    static Md5Key AlternateKey(const std::string& key);

  private:
    friend struct MobileCacheProbe;  // the tests' view of the caches

    // A stored answer; it keeps the alternate key its index entry was made under, its own: the
    // answer's AndroidData is shared with the host, which may change it.
    using Entry = MobileCacheEntry;
    // A platform's memory setting, what its entries own now but their texts, and their texts.
    struct Budget {
        uint64_t limitBytes = 0;
        uint64_t entryBytes = 0;
        CacheTextPool texts;
    };
    // Whether a new entry of the record (and an index entry of altKey, unless null) fits the
    // platform's setting with what its caches own; purges expired entries first when not. REQUIRES:
    // m_lock is held for writing.
    bool MakeRoomLocked(bool android, const Md5Key& key, const Md5Key* altKey,
                        const MobileAppInfo& record);
    // What a platform's caches own. REQUIRES: m_lock is held.
    uint64_t OwnedBytesLocked(bool android) const;
    // The stored answer for the record, null when none; an expired entry met sets *expired and
    // stays. REQUIRES: m_lock is held.
    const Entry* Peek(const MobileAppInfo& record, bool android, bool* expired) const;

    MobileCache();
    ~MobileCache();
    MobileCache(const MobileCache&) = delete;
    MobileCache& operator=(const MobileCache&) = delete;

    // The stored answer for the record, null when none; takes out expired entries it meets.
    // REQUIRES: m_lock is held for writing.
    const Entry* Find(const MobileAppInfo& record, bool android);
    // Removes the index entry of the entry's alternate key when it names the entry.
    // REQUIRES: m_lock is held for writing.
    void RemoveIndexLocked(const Entry* entry);
    // REQUIRES: m_lock is held for writing.
    void DestroyLocked();

    static void DeleteAndroidEntry(void* stored);
    static void ReleaseIndexEntry(void* stored);
    static void DeleteIosEntry(void* stored);

    StripedRWSection m_lock;
    icache* m_android = nullptr;  // REQUIRES: m_lock is held; owns its entries
    icache* m_index = nullptr;    // REQUIRES: m_lock is held; the entries of m_android
    icache* m_ios = nullptr;      // REQUIRES: m_lock is held; owns its entries
    Budget m_androidBudget;       // REQUIRES: m_lock is held; m_android and m_index
    Budget m_iosBudget;           // REQUIRES: m_lock is held
};

}  // namespace Orvex

#endif
