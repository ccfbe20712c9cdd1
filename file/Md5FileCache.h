// The file verdicts of the service, kept for the cache's time-to-live (a day) under their digest
// text, so that a digest looked up recently is answered without asking again. One process-wide
// object; every method is safe from any thread, and lookups share the cache's striped lock.
// A malware group is stored once for all the verdicts that name it. A lookup or add before Init
// or after Shutdown finds no cache and misses.
#ifndef ORVEX_FILE_MD5FILECACHE_H
#define ORVEX_FILE_MD5FILECACHE_H

#include "engine/ResultCache.h"
#include "file/Md5FileCacheEntry.h"
#include "orvex/FileLookup.h"

namespace Orvex {

class Md5FileCache {
  public:
    // The data bytes per entry that the record count is reckoned with: one stored pointer.
    static constexpr uint32_t kEntryEstimateBytes = 4;
    // What an entry's malware group typically adds: groups are names that many files share.
    static constexpr uint64_t kTypicalGroupBytes = 8;

    static Md5FileCache& Instance();

    // Creates the cache for "Md5CacheSizeMBytes" (none for 0), replacing one there already.
    // Throws std::bad_alloc (after logging) when it cannot be created. True otherwise.
    bool Init();
    // Destroys the cache and every entry in it.
    void Shutdown();

    // On a live entry for the record's md5 (lower-case digits) fills its answer fields; true.
    bool Lookup(Md5FileInformation* record);
    // Stores the record's verdict under its md5; an entry already there is kept.
    void Add(const Md5FileInformation& record);
    // Entries in the cache, 0 without one.
    uint32_t RecordCount();

  private:
    friend struct Md5FileCacheProbe;  // the tests' view of the icache

    Md5FileCache() = default;
    ~Md5FileCache() = default;
    Md5FileCache(const Md5FileCache&) = delete;
    Md5FileCache& operator=(const Md5FileCache&) = delete;

    TextResultCache<Md5FileCacheEntry> m_cache;  // the verdict, with the malware group as text
};

}  // namespace Orvex

#endif
