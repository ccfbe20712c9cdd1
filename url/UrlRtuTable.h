// Real-time updates (RTU) of the URL database: classifications published between two database
// files, read from small text files into an ordered map that lookups ask before the database.
// A member of UrlCache, emptied whenever a new database is set. Thread safety: every method may
// be called from any thread; the entries and the version are guarded by the table's own lock,
// which is held only for the map operations (a file is parsed outside it).
#ifndef ORVEX_URL_URLRTUTABLE_H
#define ORVEX_URL_URLRTUTABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/CriticalSection.h"
#include "orvex/Md5.h"
#include "orvex/Url.h"

namespace Orvex {

// Word 0, then word 1, both unsigned.
struct Md5KeyLess {
    bool operator()(const Md5Key& a, const Md5Key& b) const {
        return a.word[0] != b.word[0] ? a.word[0] < b.word[0] : a.word[1] < b.word[1];
    }
};

class UrlRtuTable {
  public:
    using Map = std::map<Md5Key, UrlInfo, Md5KeyLess>;

    UrlRtuTable() = default;
    UrlRtuTable(const UrlRtuTable&) = delete;
    UrlRtuTable& operator=(const UrlRtuTable&) = delete;

    // Looks up the key of text; on a hit fills the request's info and lcp, status 3.
    bool Lookup(UrlInfoRequest* request, const char* text);
    bool Find(const Md5Key& key, UrlInfo* info);
    // Reads an RTU file, merges it and deletes it. False only when it cannot be opened.
    bool LoadFile(const std::string& path, int32_t version);
    // Adds the loaded entries, replacing the table's entry of a key both hold, then takes the
    // version.
    void Merge(const Map& loaded, int32_t version);
    void Clear();
    int32_t GetVersion();
    void ResetVersion();

  private:
    CriticalSection m_lock;
    Map m_entries;          // REQUIRES: m_lock is held
    int32_t m_version = 0;  // REQUIRES: m_lock is held
    // The size of m_entries, written under m_lock: lookups skip the lock while the table is
    // empty, as it is for most of a database's life, so lookup threads do not queue on it.
    std::atomic<size_t> m_size{0};
};

}  // namespace Orvex

#endif
