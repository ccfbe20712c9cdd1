/*
 * Keeps the installed lists in two forms: the m_database and m_rtu pointers, copied out under
 * their locks, and a pair built from them that the publisher hands to lookups. An installation
 * seals the list, takes m_installLock, swaps a pointer and then republishes the pair, so an
 * installed change reaches Searcher at the publish step. Address lookups run through Searcher,
 * overlay before database. Reputation answers join such a live lookup with cached details, while
 * threat-type names live apart under their own lock.
 */
#include "ip/IpDb.h"

#include "core/Configuration.h"
#include "core/RWSection.h"
#include "core/StringUtil.h"
#include "engine/Task.h"
#include "ip/IpListPublisher.h"

namespace Orvex {

namespace {

// Constructed when the library is loaded, before any IpDb exists, and destroyed after it.
RWSection s_dbLock;
RWSection s_rtuLock;
RWSection s_typesLock;

int32_t SystemNow() {
    return static_cast<int32_t>(time(nullptr));
}

// Never null: it starts as SystemNow and SetClock puts SystemNow back for null, so Now() calls it
// unchecked.
std::atomic<IpDb::Clock> s_clock{&SystemNow};

// Reserved room above an eighth of the records is given back at installation.
constexpr size_t kSpareRecordsDivisor = 8;

constexpr int32_t kLowestBit = 0;
constexpr int32_t kHighestBit = 31;

bool IsMaskBit(int32_t bit) {
    return bit >= kLowestBit && bit <= kHighestBit;
}

}  // namespace

IpDb& IpDb::Instance() {
    static IpDb instance;
    return instance;
}

IpDb::IpDb() : m_publisher(new IpListPublisher) {}

IpDb::~IpDb() {
    Shutdown();
}

void IpDb::SetClock(Clock clock) {
    s_clock = clock != nullptr ? clock : &SystemNow;
}

int32_t IpDb::Now() {
    return s_clock.load()();
}

bool IpDb::Init() {
    const Configuration& config = Configuration::Instance();
    m_geoCache.SetMax(config.GetIpGeoCacheSize());
    m_repCache.SetMax(config.GetIpRepCacheSize());
    return true;
}

void IpDb::Shutdown() {
    {
        // Held over both resets and the publication, so no installation can slip in between and
        // have its list dropped half-way.
        ScopedLock install(&m_installLock);
        {
            WriteLocker lock(&s_rtuLock);
            m_rtu.reset();
        }
        {
            WriteLocker lock(&s_dbLock);
            m_database.reset();
        }
        m_publisher->Publish(nullptr);
    }
    {
        WriteLocker lock(&s_typesLock);
        m_threatTypes.clear();
    }
    m_geoCache.Clear();
    m_repCache.Clear();
    m_major = 0;
    m_minor = 0;
    m_update = 0;
    m_mask = 0;
    m_hasDatabase = false;
}

// Call with m_installLock held but neither list lock, since GetDatabase and GetRtu take those for
// reading.
void IpDb::PublishLists() {
    std::unique_ptr<IpLists> lists(new IpLists);
    lists->database = GetDatabase();
    lists->rtu = GetRtu();
    // With neither list installed, null is published instead of an empty pair, and Searcher
    // returns at its first check.
    if (!lists->database && !lists->rtu) lists.reset();
    m_publisher->Publish(std::move(lists));
}

// An installed list is never changed again: what the builder appended is sorted in now, and
// room it reserved far beyond its records is given back (a copy: not worth it for a little).
void IpDb::Seal(const ClassificationList& list) {
    if (!list) return;
    if (list->SearchableCount() != list->size()) list->sort();
    // With 800,000 records the limit is 100,000: spare room for 150,000 is given back, for 50,000
    // kept. Below 8 records the limit is 0, so any spare room goes.
    if (list->capacity() - list->size() > list->size() / kSpareRecordsDivisor)
        list->shrink_to_fit();
}

void IpDb::SetDatabase(const ClassificationList& list, int32_t major, int32_t minor,
                       uint32_t mask, bool keepOverlay) {
    // Sorting can take long, so it happens before m_installLock is taken; readers of the pointer
    // then wait just for an assignment.
    Seal(list);
    ScopedLock install(&m_installLock);
    {
        WriteLocker lock(&s_dbLock);
        m_database = list;
    }
    if (!keepOverlay) {
        WriteLocker lock(&s_rtuLock);
        m_rtu.reset();
        m_update = 0;
    }
    m_major = major;
    m_minor = minor;
    m_mask = mask;
    m_hasDatabase = true;
    // Comes last, so the version, mask and overlay are already in place when lookups switch to the
    // new pair.
    PublishLists();
}

// The list replaces the whole overlay and is not merged into it: records found only in the earlier
// overlay are gone, and a null list leaves no overlay.
void IpDb::ApplyUpdate(const ClassificationList& list, int32_t update) {
    Seal(list);
    ScopedLock install(&m_installLock);
    {
        WriteLocker lock(&s_rtuLock);
        m_rtu = list;
        m_update = update;
    }
    PublishLists();
}

// m_hasDatabase is untouched, so GetDatabaseVersion still returns true, with version 0.0 and
// update 0.
void IpDb::ResetVersion() {
    m_major = 0;
    m_minor = 0;
    m_update = 0;
    m_mask = 0;
}

// The three outputs are written even when the result is false.
bool IpDb::GetDatabaseVersion(int32_t& major, int32_t& minor, int32_t& update) const {
    major = m_major;
    minor = m_minor;
    update = m_update;
    return m_hasDatabase;
}

// The returned copy shares ownership, so the caller's list stays alive after a later installation
// replaces it.
ConstClassificationList IpDb::GetDatabase() const {
    ReadLocker lock(&s_dbLock);
    return m_database;
}

ConstClassificationList IpDb::GetRtu() const {
    ReadLocker lock(&s_rtuLock);
    return m_rtu;
}

uint32_t IpDb::DatabaseRecordCount() const {
    ConstClassificationList database = GetDatabase();
    return database ? static_cast<uint32_t>(database->size()) : 0;
}

std::optional<IpClassification> IpDb::FindClassification(const ConstClassificationList& list,
                                                         uint32_t address) {
    if (!list) return std::nullopt;
    size_t found = list->Find(address);
    if (found == IpClassificationList::npos) return std::nullopt;
    return (*list)[found];
}

std::optional<IpClassification> IpDb::GetClassification(uint32_t address, bool searchRtu) {
    // The temporary Searcher lasts for this one search. A thread already holding a Searcher must
    // call that one's method instead, and must not call GetReputation, which comes through here.
    return Searcher(*this).GetClassification(address, searchRtu);
}

std::optional<IpClassification> IpDb::Searcher::GetClassification(uint32_t address,
                                                                  bool searchRtu) const {
    // Counted first, so a lookup with no lists installed counts too.
    Task::IncrementIpThreat();
    const IpLists* lists = m_reader.get();
    if (lists == nullptr) return std::nullopt;
    // An overlay hit ends the search even if the database has a narrower block: an overlay /8 wins
    // over a database /24 inside it.
    if (searchRtu && lists->rtu) {
        size_t found = lists->rtu->Find(address);
        if (found != IpClassificationList::npos) return (*lists->rtu)[found];
    }
    if (lists->database) {
        size_t found = lists->database->Find(address);
        if (found != IpClassificationList::npos) return (*lists->database)[found];
    }
    return std::nullopt;
}

// Unlike GetClassification, this reads the locked pointer and does not count an IP-threat lookup.
std::optional<IpClassification> IpDb::FindUpdate(uint32_t address) const {
    return FindClassification(GetRtu(), address);
}

bool IpDb::GetReputation(IpInfo& info) {
    // Taken before the cache's lock: no two of the locks are ever held together.
    std::optional<IpClassification> classification = GetClassification(info.ip, true);
    // Only the parts the record takes are copied, under the cache's shared lock.
    const bool hit = m_repCache.Read(
        info.ip, Now(), [&info, &classification](const std::shared_ptr<CachedReputation>& cached) {
            const std::shared_ptr<IpReputationData>& details = cached->details.Get();
            // A record that holds the answer already is left as it is: nothing is written.
            if (info.reputationdata != details) info.reputationdata = details;
            if (!classification) {
                info.threat_mask = cached->threatMask;
                info.reputation = cached->reputation;
            }
        });
    // The installed lists override the mask and reputation stored with the cached answer, so a
    // newer database or overlay takes effect while the entry is still fresh. On a miss the
    // classification is not written to the record.
    if (hit && classification) classification->CopyTo(info);
    return hit;
}

bool IpDb::GetGeo(IpInfo& info) {
    std::shared_ptr<IpGeoData> cached = m_geoCache.Get(info.ip, Now());
    if (!cached) return false;
    // The record shares the cached object, so a change made through it would show in other records
    // given the same answer.
    info.geodata = cached;
    return true;
}

void IpDb::AddReputation(const IpInfo& info) {
    if (!info.reputationdata) return;
    auto entry = std::make_shared<CachedReputation>(info.reputationdata);
    entry->threatMask = info.threat_mask;
    entry->reputation = info.reputation;
    // Without this the entry would keep its default expiry of 0, a time long past.
    entry->expires = info.reputationdata->expires;
    m_repCache.Add(info.ip, entry, Now());
}

void IpDb::AddGeo(const IpInfo& info) {
    m_geoCache.Add(info.ip, info.geodata, Now());
}

size_t IpDb::GeoCacheCount() const {
    return m_geoCache.Count();
}

size_t IpDb::ReputationCacheCount() const {
    return m_repCache.Count();
}

// ReadCategoryLine calls this while files are still being read, so names appear before the list of
// those files is installed.
void IpDb::AddThreatMaskAndCategory(int32_t bit, const char* name) {
    if (!IsMaskBit(bit) || name == nullptr) return;
    WriteLocker lock(&s_typesLock);
    m_threatTypes[bit] = name;
}

void IpDb::SetThreatTypes(const std::map<int32_t, std::string>& types) {
    std::map<int32_t, std::string> kept;
    for (const auto& type : types) {
        if (IsMaskBit(type.first)) kept.insert(type);
    }
    // The filtering is done before locking, and the old names, swapped into kept, are freed after
    // the lock is released because kept was declared first.
    WriteLocker lock(&s_typesLock);
    m_threatTypes.swap(kept);
}

bool IpDb::GetIpCategory(int32_t bit, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return false;
    {
        ReadLocker lock(&s_typesLock);
        if (!m_threatTypes.empty()) {
            auto it = m_threatTypes.find(bit);
            // Once some names are known, an unnamed bit just fails and no request is sent.
            if (it == m_threatTypes.end()) return false;
            SafeStrCopy(buffer, it->second.c_str(), size);
            return true;
        }
    }
    // The inner block has released s_typesLock by now, so the request does not run with it held.
    RequestThreatTypes();
    return false;
}

int32_t IpDb::ThreatMaskCount(bool refresh) {
    if (!refresh) {
        ReadLocker lock(&s_typesLock);
        // The map is ordered by bit, so the last key is the highest: names for bits 0, 3 and 12
        // give 13, not 3.
        if (!m_threatTypes.empty()) return m_threatTypes.rbegin()->first + 1;
    }
    // A refresh leaves the known names in place, so a later call without refresh can still count
    // them.
    RequestThreatTypes();
    return 0;
}

}  // namespace Orvex
