// The local URL database: one file read whole into a sorted array of 128-bit keys with their
// classification codes, and the category names the file carries. UrlCache owns the loaded
// database through a shared pointer. Thread safety: Load runs on one thread into a private
// object; afterwards the object is only read (the version excepted, which is atomic), so any
// number of threads may call Find and Lookup on it without a lock.
#ifndef ORVEX_URL_URLDB_H
#define ORVEX_URL_URLDB_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvex/Md5.h"
#include "orvex/Url.h"

namespace Orvex {

class LcpParse;

class UrlDb {
  public:
    // A header record count above this marks the database as "big": every record found for a
    // lookup prefix answers, not only exact matches.
    static constexpr int64_t kBigRecordCount = 1000000;

    UrlDb() = default;
    ~UrlDb();
    UrlDb(const UrlDb&) = delete;
    UrlDb& operator=(const UrlDb&) = delete;

    // Reads the file; on false the object must be discarded. A file too small for the record
    // count of its header is deleted.
    bool Load(const std::string& path);

    // Binary search for the key; on a hit the record's codes are decoded into info.
    bool Find(const Md5Key& key, UrlInfo* info) const;
    // Tries the prefixes longest first; the first one with a record decides (see UrlDb.cpp).
    // text is the request's normalised URL. On acceptance fills info and lcp, status 4.
    bool Lookup(UrlInfoRequest* request, LcpParse& prefixes, const char* text) const;

    // True when records were stored.
    bool GetVersion(int32_t& major, int32_t& minor) const;
    void ResetVersion();
    void GetFileName(std::string& name) const { name = m_fileName; }
    void SetFileName(const std::string& name) { m_fileName = name; }
    const std::vector<UrlCategory>& GetCategories() const { return m_categories; }
    uint32_t GetCount() const { return m_count; }
    bool IsBig() const { return m_big; }
    // The file held exactly the records its header announces and nothing after them: what can
    // be checked of a file that no MD5 sum vouches for (a file cut at a record boundary loads,
    // with fewer records).
    bool IsWhole() const { return m_whole; }
    // Bytes of the arrays and the search index, for reporting the memory a database takes.
    size_t GetMemoryBytes() const {
        return m_entriesBytes + m_codesBytes + m_index.size() * sizeof(uint32_t);
    }

    // The version from a file name: the number after the last '_' and the one after the first
    // '.' behind it. Without both, major and minor are left unchanged.
    static void ParseVersion(const char* name, int32_t& major, int32_t& minor);
    // Decodes one record's codes into info (which starts all zero), stopping at the code without
    // its "another code follows" bit or at a 0 code.
    static void DecodeCodes(const uint16_t* codes, UrlInfo* info);

    // One stored record: the key as four 32-bit words, most significant first (word 0 high,
    // word 0 low, word 1 high, word 1 low), so the array needs only 4-byte alignment and an
    // entry takes 20 bytes, and the index of its first code in the pool.
    struct Entry {
        uint32_t key[4];
        uint32_t position;
    };

  private:
    class Reader;

    bool MapArrays(uint64_t codeCount, uint64_t entryCount);
    bool GrowCodes(uint64_t codeCount);
    // Gives back the pool's pages past codeCount codes, after the load stored fewer codes than
    // the file size allowed for.
    void ShrinkCodes(uint64_t codeCount);
    void Unmap();
    bool ReadRecords(Reader& reader, const std::string& path, int64_t lines, unsigned keptMax);
    void BuildIndex();
    uint32_t IndexSlot(const Entry& entry) const;

    std::string m_fileName;
    std::vector<UrlCategory> m_categories;
    Entry* m_entries = nullptr;
    uint16_t* m_codes = nullptr;
    size_t m_codesBytes = 0;
    size_t m_entriesBytes = 0;
    uint64_t m_codeCapacity = 0;  // codes the pool was sized for, the final 0 code included
    uint64_t m_codeLimit = 0;     // codes the file can hold at most; the pool never grows past it
    uint32_t m_count = 0;
    // Where the entries of each value of the top m_indexBits key bits begin (one slot more
    // at the end): a search starts in a range of a few entries instead of the whole array,
    // which saves most of the cache misses of a binary search over millions of keys.
    std::vector<uint32_t> m_index;
    unsigned m_indexBits = 0;
    std::atomic<int32_t> m_major{0};
    std::atomic<int32_t> m_minor{0};
    bool m_big = false;
    bool m_whole = false;
};

}  // namespace Orvex

#endif
