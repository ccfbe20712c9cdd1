// The app answers of the service, kept for the caches' time-to-live: Android answers by package
// name with an index of the alternate keys they were asked by, and iOS answers by app id. One
// process-wide object; every method is safe from any thread. One recursive lock guards the three
// caches (the Android entries' destructor takes it again to clear their index entries) and is
// never missing, so a lookup or add before Init or after Shutdown finds no cache.
#ifndef ORVEX_MOBILE_MOBILECACHE_H
#define ORVEX_MOBILE_MOBILECACHE_H

#include <string>

#include "core/CriticalSection.h"
#include "core/icache.h"
#include "orvex/MobileLookup.h"

namespace Orvex {

class MobileCache {
  public:
    // The data bytes per entry that the record counts are reckoned with: one stored pointer.
    static constexpr uint32_t kEntryEstimateBytes = 4;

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
    static Md5Key AlternateKey(const std::string& key);

  private:
    friend struct MobileCacheProbe;  // the tests' view of the caches

    // A stored answer with the alternate key its index entry was made under. The key is the
    // cache's own: the answer's AndroidData is shared with the host, which may change it.
    struct Entry {
        MobileAppInfo record;
        Md5Key altKey;
        bool indexed = false;
    };

    MobileCache();
    ~MobileCache();
    MobileCache(const MobileCache&) = delete;
    MobileCache& operator=(const MobileCache&) = delete;

    // The stored answer for the record, null when none. REQUIRES: m_lock is held.
    const MobileAppInfo* Find(const MobileAppInfo& record, bool android);
    // Removes the index entry of the entry's alternate key when it names the entry.
    void RemoveIndex(const Entry* entry);
    // REQUIRES: m_lock is held.
    void DestroyLocked();

    static void DeleteAndroidEntry(void* stored);
    static void ReleaseIndexEntry(void* stored);
    static void DeleteIosEntry(void* stored);

    CriticalSection m_lock;
    icache* m_android = nullptr;  // REQUIRES: m_lock is held; owns its entries
    icache* m_index = nullptr;    // REQUIRES: m_lock is held; the entries of m_android
    icache* m_ios = nullptr;      // REQUIRES: m_lock is held; owns its entries
};

}  // namespace Orvex

#endif
