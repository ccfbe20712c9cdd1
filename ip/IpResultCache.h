// One cache of earlier service answers for the IP lookups (geolocation or reputation details),
// keyed by address, bounded by an entry count and aged by each answer's own "expires" time, as
// it was when the answer was added: the answer is shared with the host's records.
// IpDb owns two. Thread safety: every method takes the cache's own reader/writer lock (never
// another lock), so any thread may call any method; lookups share it, striped, so that lookups on
// different threads write no common cache line.
#ifndef ORVEX_IP_IPRESULTCACHE_H
#define ORVEX_IP_IPRESULTCACHE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "core/StripedRWSection.h"

namespace Orvex {

template <class Data>
class IpResultCache {
  public:
    // A purge walk sets the next one at most this far ahead.
    static constexpr int32_t kPurgeIntervalSeconds = 86400;

    IpResultCache() = default;
    IpResultCache(const IpResultCache&) = delete;
    IpResultCache& operator=(const IpResultCache&) = delete;

    // Entries at most; 0 turns the cache off.
    void SetMax(uint32_t max) { m_max = max; }

    // The cached answer for the address while now is not later than its expiry time. A stale
    // entry is removed and gives null.
    std::shared_ptr<Data> Get(uint32_t address, int32_t now) {
        std::shared_ptr<Data> found;
        Read(address, now, [&found](const std::shared_ptr<Data>& entry) { found = entry; });
        return found;
    }

    // Calls read(entry) with the cached answer under the shared lock, as Get finds it, so that a
    // caller needing only part of it copies no more; false on a miss.
    template <class Reader>
    bool Read(uint32_t address, int32_t now, Reader read) {
        {
            StripedReadLocker lock(&m_lock);
            auto it = m_entries.find(address);
            if (it == m_entries.end()) return false;
            if (now <= it->second.expires) {
                read(it->second.data);
                return true;
            }
        }
        // Found again under the write lock: another thread may have replaced it meanwhile.
        StripedWriteLocker lock(&m_lock);
        auto it = m_entries.find(address);
        if (it == m_entries.end()) return false;
        if (now > it->second.expires) {
            m_entries.erase(it);
            return false;
        }
        read(it->second.data);
        return true;
    }

    // Caches the answer while the cache holds fewer than its maximum. A full cache first walks
    // its entries and drops the expired ones, but not before the earliest expiry it saw on the
    // last walk: a full cache of fresh answers refuses new ones instead of evicting them.
    void Add(uint32_t address, const std::shared_ptr<Data>& data, int32_t now) {
        if (!data) return;
        StripedWriteLocker lock(&m_lock);
        uint32_t max = m_max;
        if (m_entries.size() >= max && now > m_nextPurge) {
            m_nextPurge = now + kPurgeIntervalSeconds;
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->second.expires <= now) {
                    it = m_entries.erase(it);
                } else {
                    if (it->second.expires < m_nextPurge) m_nextPurge = it->second.expires;
                    ++it;
                }
            }
        }
        if (m_entries.size() < max) m_entries[address] = Entry{data, data->expires};
    }

    // Empty, off (maximum 0), the next walk due at once.
    void Clear() {
        StripedWriteLocker lock(&m_lock);
        m_entries.clear();
        m_max = 0;
        m_nextPurge = 0;
    }

    size_t Count() const {
        StripedReadLocker lock(&m_lock);
        return m_entries.size();
    }

  private:
    struct Entry {
        std::shared_ptr<Data> data;
        int32_t expires;  // the cache's own copy: a host may write the shared answer's
    };

    mutable StripedRWSection m_lock;
    std::map<uint32_t, Entry> m_entries;  // REQUIRES: m_lock held
    std::atomic<uint32_t> m_max{0};
    int32_t m_nextPurge = 0;  // REQUIRES: m_lock held for writing
};

}  // namespace Orvex

#endif
