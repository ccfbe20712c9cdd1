// Where a URL lookup finds a local answer: the loaded URL database, its RTU table, and the caches
// of earlier cloud answers for category lookups (info cache) and reputation lookups. One process-
// wide object. Thread safety: every method may be called from any thread. The database pointer
// has its own reader/writer lock (striped: lookups on different threads do not contend), held
// only to copy or swap the pointer; each cache has its own
// lock; SetDatabase takes the database lock and then the RTU table's, never the other way round.
#ifndef ORVEX_URL_URLCACHE_H
#define ORVEX_URL_URLCACHE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/RWSection.h"
#include "core/StripedRWSection.h"
#include "engine/ResultCache.h"
#include "orvex/Url.h"
#include "url/UrlDb.h"
#include "url/UrlRtuTable.h"

namespace Orvex {

class UrlCache {
  public:
    // Lookup prefixes tried per URL until the configuration is read.
    static constexpr int32_t kDefaultLcpLimit = 10;

    static UrlCache& Instance();

    // Takes "UrlLcpLoopLimit" and creates the caches whose size setting is not 0. Throws
    // std::bad_alloc (after logging) when a cache cannot be created.
    void Initialize();
    // Drops the database, the RTU data and both caches.
    void Clear();

    // Puts a new database in place and empties the RTU table, whose data belonged to the old one.
    void SetDatabase(std::shared_ptr<UrlDb> database);
    // The database in use; it stays alive for the holder even when it is replaced meanwhile.
    std::shared_ptr<UrlDb> GetDatabase();
    bool HasDatabase();
    uint32_t GetCacheRecordCount();
    // The database's version (unchanged without one) and the RTU version; true with a database.
    bool GetVersion(int32_t& major, int32_t& minor, int32_t& rtuVersion);
    // Zeroes the versions so that the next update fetches full data.
    void ResetVersion();
    void GetFileName(std::string& name);

    // Asks the RTU table, the database and the info cache, in that order, for the normalised URL
    // text; on an answer fills the request's info and lcp and sets status 3, 4 or 2.
    bool Lookup(UrlInfoRequest* request, const char* text);
    bool CacheLookup(UrlInfoRequest* request, const char* text);
    // Whether the info cache is on: without it an answer is not worth preparing for Add.
    bool CachesInfo() const { return m_infoCache.IsOn(); }
    // Caches the request's info under its normalised URL. ttl 0 is the cache's default. With
    // the cache off: true at once, the URL not even parsed.
    bool Add(const UrlInfoRequest* request, uint32_t ttl);
    bool Add(const UrlInfo& info, const Md5Key& key, uint32_t ttl);
    // On a hit fills the request's result, and its host with the clean host.
    bool LookupReputation(UrlReputationRequest* request, const char* cleanHost);
    // Caches the request's result under the clean host of its url.
    bool AddReputation(const UrlReputationRequest* request);

    // Loads a database file and puts it in place; the one in use stays on failure. With
    // installAs, the loaded file is renamed to that path (which may be the file in use) before
    // it is put in place under that name. While another load runs, returns true at once without
    // loading. With whole, a file that does not hold exactly the records its header announces
    // (UrlDb::IsWhole) is refused.
    bool LoadDatabase(const std::string& path, const std::string& installAs = std::string(),
                      bool whole = false);
    // The reading half of LoadDatabase: the database of the file, or null (logged) when it does
    // not load or, with whole, is not whole. Touches nothing of the cache, so that it may run on
    // a thread of its own.
    static std::shared_ptr<UrlDb> ReadDatabase(const std::string& path, bool whole);
    // The installing half: with installAs renames the file read from path, then puts the
    // database in place and takes its category names. False (logged) when the rename fails,
    // and false without a word while a LoadDatabase runs; the one in use then stays.
    bool InstallDatabase(std::shared_ptr<UrlDb> database, const std::string& path,
                         const std::string& installAs);
    bool LoadRtu(const std::string& path, int32_t version);
    bool IsLoading() const { return m_loading; }

  private:
    // InstallDatabase once the loading mark is taken.
    bool PutInPlace(std::shared_ptr<UrlDb> database, const std::string& path,
                    const std::string& installAs);

    UrlCache() = default;
    UrlCache(const UrlCache&) = delete;
    UrlCache& operator=(const UrlCache&) = delete;

    StripedRWSection m_databaseLock;
    std::shared_ptr<UrlDb> m_database;  // REQUIRES: m_databaseLock is held
    UrlRtuTable m_rtu;
    ResultCache<UrlReputation> m_reputationCache;
    ResultCache<UrlInfo> m_infoCache;
    std::atomic<int32_t> m_lcpLimit{kDefaultLcpLimit};
    std::atomic<bool> m_loading{false};
};

}  // namespace Orvex

#endif
