/*
 * Answers URL category lookups locally and guards the swap to a new database. Lookup tries the RTU
 * table, then the database, then the info cache, and stops at the first hit; both caches are keyed
 * by the MD5 of a text. Loading splits into reading a file, which touches no shared state, and
 * putting the result in place, which one thread at a time may do under the m_loading mark. Readers
 * work on their own shared pointer, so a swap never pulls a database from under a running lookup.
 */
#include "url/UrlCache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/Configuration.h"
#include "core/StringUtil.h"
#include "orvex/Log.h"
#include "url/CatList.h"
#include "url/LcpParse.h"
#include "url/URL.h"

namespace Orvex {
namespace {

// The hash covers the exact bytes without the terminator, so adding and looking up must spell a
// text identically to meet.
Md5Key KeyOf(const char* text) {
    Md5Key key;
    md5_strtokey(text, strlen(text), &key);
    return key;
}

}  // namespace

UrlCache& UrlCache::Instance() {
    static UrlCache instance;
    return instance;
}

void UrlCache::Initialize() {
    const Configuration& config = Configuration::Instance();
    m_lcpLimit = config.GetUrlLcpLoopLimit();
    // A size of 0 leaves a cache that exists in place.
    if (config.GetUrlCacheSizeMB() != 0) m_infoCache.Create(config.GetUrlCacheSizeMB());
    if (config.GetUrlRepCacheSizeMB() != 0) {
        m_reputationCache.Create(config.GetUrlRepCacheSizeMB());
    }
}

void UrlCache::Clear() {
    std::shared_ptr<UrlDb> old;
    {
        StripedWriteLocker lock(&m_databaseLock);
        // Only the swap needs the lock; the last reference may go when old leaves scope, with the
        // lock long released.
        old.swap(m_database);
    }
    m_rtu.Clear();
    m_reputationCache.Destroy();
    m_infoCache.Destroy();
    m_lcpLimit = kDefaultLcpLimit;
}

void UrlCache::SetDatabase(std::shared_ptr<UrlDb> database) {
    // The old database is released after the lock, so its unmapping never holds up lookups.
    {
        StripedWriteLocker lock(&m_databaseLock);
        m_database.swap(database);
        // Emptied while the write lock is still held, so nobody can fetch the new database before
        // the old RTU data is gone.
        m_rtu.Clear();
    }
}

std::shared_ptr<UrlDb> UrlCache::GetDatabase() {
    StripedReadLocker lock(&m_databaseLock);
    // The copy raises the reference count before the lock is released, so a later swap cannot free
    // what the caller holds.
    return m_database;
}

bool UrlCache::HasDatabase() {
    return GetDatabase() != nullptr;
}

uint32_t UrlCache::GetCacheRecordCount() {
    return m_infoCache.RecordCount();
}

bool UrlCache::GetVersion(int32_t& major, int32_t& minor, int32_t& rtuVersion) {
    std::shared_ptr<UrlDb> database = GetDatabase();
    if (database) database->GetVersion(major, minor);
    rtuVersion = m_rtu.GetVersion();
    return database != nullptr;
}

void UrlCache::ResetVersion() {
    std::shared_ptr<UrlDb> database = GetDatabase();
    if (database) database->ResetVersion();
    m_rtu.ResetVersion();
}

void UrlCache::GetFileName(std::string& name) {
    std::shared_ptr<UrlDb> database = GetDatabase();
    if (database) database->GetFileName(name);
}

bool UrlCache::Lookup(UrlInfoRequest* request, const char* text) {
    unsigned count = 0;
    LcpParse prefixes(text, m_lcpLimit, count);
    // A text that yields no prefixes is refused here, before even the RTU table or the info cache
    // is asked.
    if (count == 0) {
        Log(2, "LCP not found for %s", request->url);
        return false;
    }
    if (m_rtu.Lookup(request, text)) return true;
    std::shared_ptr<UrlDb> database = GetDatabase();
    if (database && database->Lookup(request, prefixes, text)) return true;
    // Unlike the database, which tries each prefix, the cache is asked for the whole text only.
    return CacheLookup(request, text);
}

bool UrlCache::CacheLookup(UrlInfoRequest* request, const char* text) {
    if (!m_infoCache.IsOn()) return false;
    UrlInfo info;
    if (!m_infoCache.Lookup(KeyOf(text), &info)) return false;
    request->info = info;
    SafeStrCopy(request->lcp, text, sizeof(request->lcp));
    request->status = StatusCache;
    return true;
}

bool UrlCache::Add(const UrlInfoRequest* request, uint32_t ttl) {
    if (!m_infoCache.IsOn()) return true;
    URL url(request->url);
    std::string text;
    // This text must equal the one Lookup is given for the same URL, or the entry is never found.
    url.GetHostAndPath(text);
    Log(4, "UrlCache adding: %s", text.c_str());
    return Add(request->info, KeyOf(text.c_str()), ttl);
}

bool UrlCache::Add(const UrlInfo& info, const Md5Key& key, uint32_t ttl) {
    return m_infoCache.Store(key, info, ttl);
}

bool UrlCache::LookupReputation(UrlReputationRequest* request, const char* cleanHost) {
    if (!m_reputationCache.IsOn()) return false;
    UrlReputation result;
    if (!m_reputationCache.Lookup(KeyOf(cleanHost), &result)) return false;
    request->result = result;
    SafeStrCopy(request->host, cleanHost, sizeof(request->host));
    return true;
}

bool UrlCache::AddReputation(const UrlReputationRequest* request) {
    if (!m_reputationCache.IsOn()) return true;
    // The key LookupReputation uses: the clean host of a valid URL.
    URL url(request->url);
    if (!url.IsValid()) return false;
    return m_reputationCache.Store(KeyOf(url.GetCleanHost()), request->result, 0);
}

namespace {

// Cleared on every way out, an exception included.
struct LoadingMark {
    std::atomic<bool>& loading;
    ~LoadingMark() { loading = false; }
};

}  // namespace

bool UrlCache::LoadDatabase(const std::string& path, const std::string& installAs, bool whole) {
    if (m_loading.exchange(true)) return true;
    // Built only after the exchange returned false: a mark made earlier would clear the flag of
    // the load already running.
    LoadingMark mark{m_loading};
    std::shared_ptr<UrlDb> database = ReadDatabase(path, whole);
    return database && PutInPlace(database, path, installAs);
}

std::shared_ptr<UrlDb> UrlCache::ReadDatabase(const std::string& path, bool whole) {
    std::shared_ptr<UrlDb> database = std::make_shared<UrlDb>();
    if (!database->Load(path)) return nullptr;
    if (whole && !database->IsWhole()) {
        Log(1,
            "URL database %s does not end with the last record its header announces: it was "
            "not made whole",
            path.c_str());
        return nullptr;
    }
    return database;
}

bool UrlCache::InstallDatabase(std::shared_ptr<UrlDb> database, const std::string& path,
                               const std::string& installAs) {
    // The null test comes first, so the flag is never set on a path that has no mark to clear it.
    if (!database || m_loading.exchange(true)) return false;
    LoadingMark mark{m_loading};
    return PutInPlace(std::move(database), path, installAs);
}

bool UrlCache::PutInPlace(std::shared_ptr<UrlDb> database, const std::string& path,
                          const std::string& installAs) {
    if (!installAs.empty()) {
        // Renaming comes before the swap, so a failure leaves the old database serving. Load has
        // already taken the version from the name in path: one ending in _12.345 gives major 12,
        // minor 345.
        if (rename(path.c_str(), installAs.c_str()) != 0) {
            Log(1, "Cannot rename %s to %s: %s", path.c_str(), installAs.c_str(), strerror(errno));
            return false;
        }
        database->SetFileName(installAs);
    }
    // Passed as a copy, not moved, because the next statement still reads the categories through
    // this pointer.
    SetDatabase(database);
    // The names of the new database's categories replace whatever list was there.
    CatList::Instance().Load(database->GetCategories());
    return true;
}

bool UrlCache::LoadRtu(const std::string& path, int32_t version) {
    return m_rtu.LoadFile(path, version);
}

}  // namespace Orvex
