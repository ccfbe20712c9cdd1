// What the IP lookups answer from without asking the service: the installed IP database and its
// RTU overlay, the names of the threat types, and the caches of earlier geolocation and
// reputation answers, with the version and file mask of the database. One process-wide object.
//
// Thread safety: every method may be called from any thread. Five reader/writer locks guard
// the members (the database pointer, the overlay pointer, the two caches, the type names); no
// method holds two of them at once. Lookups take none of them: the two installed lists are
// published together as one immutable pair that a lookup reads through a per-thread hazard
// slot, so a lookup never waits for an installation and an installation frees an old pair only
// after the lookups still reading it are done (it waits for those, a search's length at most).
#ifndef ORVEX_IP_IPDB_H
#define ORVEX_IP_IPDB_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/CriticalSection.h"
#include "core/StripedShare.h"
#include "ip/IpClassification.h"
#include "ip/IpListPublisher.h"
#include "ip/IpResultCache.h"
#include "orvex/IpInfo.h"

namespace Orvex {

class IpListPublisher;

// A cached reputation answer: the details with the threat mask and reputation that came with
// them, so that a cached known threat is not given out as clean.
struct CachedReputation {
    explicit CachedReputation(std::shared_ptr<IpReputationData> answer)
        : details(std::move(answer)) {}

    // Handed to the host's records stripe by stripe, so that threads answering hits of one
    // entry do not all write one reference count.
    StripedShare<IpReputationData> details;
    uint32_t threatMask = 0;
    uint8_t reputation = 0;
    int32_t expires = 0;  // the details' expiry time, seconds since 1970
};

class IpDb {
  public:
    // Seconds since 1970; replaceable so that tests can decide what "now" is.
    using Clock = int32_t (*)();

    static IpDb& Instance();

    // Takes the cache sizes ("IpGeoCacheSize", "IpRepCacheSize", in entries). Always true.
    bool Init();
    // Returns to the constructed state: no lists, names or cached answers, sizes and versions 0.
    void Shutdown();

    // Installs a new database with its version and mask of file types; the overlay, which
    // belonged to the old database, is dropped and the update number becomes 0, unless
    // keepOverlay (the same files read again) keeps both, installed together with the list so
    // that no lookup sees the one without the other. A list whose records were appended since
    // its last sort() is sorted first. From here on the list is the database's: the builder
    // must not change it again (lookups read it without a lock).
    void SetDatabase(const ClassificationList& list, int32_t major, int32_t minor, uint32_t mask,
                     bool keepOverlay = false);
    // What SetDatabase and ApplyUpdate do to a list before installing it (sorts what was
    // appended, gives back room reserved far beyond the records), for a builder that does it
    // beforehand on a thread of its own; the install then finds nothing left to do. Null is
    // left alone.
    static void Seal(const ClassificationList& list);
    // Installs a new RTU overlay under its update number.
    void ApplyUpdate(const ClassificationList& list, int32_t update);
    void SetUpdate(int32_t update) { m_update = update; }
    // Version and mask 0 (the next update check asks for full files); the lists stay.
    void ResetVersion();
    bool HasDatabase() const { return m_hasDatabase; }
    // Writes the version; true when a database is installed.
    bool GetDatabaseVersion(int32_t& major, int32_t& minor, int32_t& update) const;
    uint32_t GetMask() const { return m_mask; }
    ConstClassificationList GetDatabase() const;
    ConstClassificationList GetRtu() const;
    // Records of the database (the overlay not counted); 0 without one.
    uint32_t DatabaseRecordCount() const;

    // The most specific record of the list whose block holds the address; empty when the list
    // is null or holds none.
    static std::optional<IpClassification> FindClassification(const ConstClassificationList& list,
                                                              uint32_t address);
    // Counts one IP-threat lookup, then: with searchRtu the overlay's record when it has one
    // (also one with mask 0, which hides the database's threats), otherwise the database's.
    std::optional<IpClassification> GetClassification(uint32_t address, bool searchRtu);

    // The installed lists held for a run of searches on the calling thread (a batch), announced
    // once for them all instead of once a search; a publication meanwhile waits for it to go.
    // While it lives its thread makes no other search of the lists.
    class Searcher {
      public:
        explicit Searcher(const IpDb& db) : m_reader(*db.m_publisher) {}
        // As IpDb::GetClassification, on the lists held.
        std::optional<IpClassification> GetClassification(uint32_t address, bool searchRtu) const;

      private:
        IpListPublisher::Reader m_reader;
    };
    // FindClassification over the installed overlay.
    std::optional<IpClassification> FindUpdate(uint32_t address) const;

    // On a fresh cached answer for info.ip: shares it into the record (for reputation also its
    // threat mask and reputation, or those of the address's classification when it has one);
    // true. A stale entry is removed and gives false.
    bool GetReputation(IpInfo& info);
    bool GetGeo(IpInfo& info);
    // Caches the record's answer (for reputation with its threat mask and reputation) under
    // info.ip while the cache has room (see IpDb.cpp).
    void AddReputation(const IpInfo& info);
    void AddGeo(const IpInfo& info);
    size_t GeoCacheCount() const;
    size_t ReputationCacheCount() const;

    // Names threat-mask bit `bit` (0 to 31; others are ignored), replacing an earlier name.
    void AddThreatMaskAndCategory(int32_t bit, const char* name);
    // Replaces every name by the given ones (bits outside 0 to 31 left out).
    void SetThreatTypes(const std::map<int32_t, std::string>& types);
    // Copies the name of a bit into buffer (at most size - 1 characters, terminated); false for
    // a null buffer, a size of 0 or a bit without a name. With no names known at all, asks the
    // service for them in the background and gives false.
    bool GetIpCategory(int32_t bit, char* buffer, uint32_t size);
    // The largest named bit plus 1; 0, after asking the service for the names, when none is
    // known or when refresh is set.
    int32_t ThreatMaskCount(bool refresh);
    // Submits a request for the threat-type names while cloud lookups are on; false otherwise.
    bool RequestThreatTypes();

    static void SetClock(Clock clock);
    static int32_t Now();

  private:
    IpDb();
    ~IpDb();
    IpDb(const IpDb&) = delete;
    IpDb& operator=(const IpDb&) = delete;

    // Publishes the current pair of lists for the lookups.
    void PublishLists();

    ConstClassificationList m_database;            // REQUIRES: s_dbLock held
    ConstClassificationList m_rtu;                 // REQUIRES: s_rtuLock held
    std::map<int32_t, std::string> m_threatTypes;  // REQUIRES: s_typesLock held
    IpResultCache<IpGeoData> m_geoCache;           // has its own lock
    IpResultCache<CachedReputation> m_repCache;    // has its own lock
    std::atomic<int32_t> m_major{0};
    std::atomic<int32_t> m_minor{0};
    std::atomic<int32_t> m_update{0};
    std::atomic<uint32_t> m_mask{0};
    std::atomic<bool> m_hasDatabase{false};
    // One installation (list change and publication) at a time.
    CriticalSection m_installLock;
    std::unique_ptr<IpListPublisher> m_publisher;
};

}  // namespace Orvex

#endif
