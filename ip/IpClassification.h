// The records of the local IP database and of its RTU overlay, and the list that holds them.
// A list is built by one thread (the loader or the RTU reader), then installed in IpDb and never
// changed again: const methods may then be called from any number of threads without a lock.
//
// The list stores each record in 12 bytes, in address order, and answers "which record's block
// holds this address" with the most specific such block (the longest prefix) even where blocks
// overlap. The search data (a flag per record, a table for the few overlapping stretches and a
// first-level index) is rebuilt by sort() and merge(); records appended after that are stored
// but not found until the next sort().
#ifndef ORVEX_IP_IPCLASSIFICATION_H
#define ORVEX_IP_IPCLASSIFICATION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvex/IpInfo.h"

namespace Orvex {

// One network block: an address in host order, its prefix length, a threat mask (bit n for the
// threat type numbered n) and a reputation score.
struct IpClassification {
    IpClassification() = default;
    explicit IpClassification(uint32_t address) : ip(address) {}
    IpClassification(uint32_t address, uint8_t prefixLength, uint32_t mask, uint8_t score)
        : ip(address), threatMask(mask), prefix(prefixLength), reputation(score) {}

    // Writes the threat mask and the reputation into the lookup record; nothing else changes.
    void CopyTo(IpInfo& info) const;

    // The last address the block covers: the end of its prefix block, but never more than
    // kMaxSpan above its own address and never past 255.255.255.255.
    uint32_t LastAddress() const;
    bool Contains(uint32_t address) const { return address >= ip && address <= LastAddress(); }

    bool operator==(const IpClassification& other) const {
        return ip == other.ip && threatMask == other.threatMask && prefix == other.prefix &&
               reputation == other.reputation;
    }

    // A record never covers addresses more than this many above its own (2 to the 24th).
    static constexpr uint32_t kMaxSpan = 16777216u;

    uint32_t ip = 0;
    uint32_t threatMask = 0;
    uint8_t prefix = 0;
    uint8_t reputation = 0;
};

// The one order of the lists: by address, as unsigned numbers.
struct IpClassificationLess {
    bool operator()(const IpClassification& a, const IpClassification& b) const {
        return a.ip < b.ip;
    }
};

class IpClassificationList {
  public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    IpClassificationList() = default;
    IpClassificationList(const IpClassificationList&) = default;
    IpClassificationList& operator=(const IpClassificationList&) = default;

    void reserve(size_t count) { m_entries.reserve(count); }
    // Appends without reordering; the record is found only after the next sort().
    void push_back(const IpClassification& record);
    // Puts the records in address order (stable: records of one address keep their order), when
    // they are not in order already, and rebuilds the search data.
    void sort();
    // Adds the other list's records; of records with the same address ours come first. The
    // result is sorted and searchable.
    void merge(const IpClassificationList& other);
    // Frees the room reserved beyond the records.
    void shrink_to_fit();

    size_t size() const { return m_entries.size(); }
    size_t capacity() const { return m_entries.capacity(); }
    bool empty() const { return m_entries.empty(); }
    IpClassification operator[](size_t i) const;
    // The records as a plain vector, in list order.
    std::vector<IpClassification> Records() const;

    // The most specific record among the searchable ones whose block holds the address; of
    // equally specific ones the nearest below the address, then the later in the list. npos
    // when none does.
    size_t Find(uint32_t address) const;
    // Records that Find can see: those present at the last sort() or merge().
    size_t SearchableCount() const { return m_searchable; }

    void SetThreatMask(size_t i, uint32_t mask) { m_entries[i].threatMask = mask; }
    void AddThreatMask(size_t i, uint32_t mask) { m_entries[i].threatMask |= mask; }

    // Bytes held by the records and the search data (allocated capacity included).
    size_t MemoryBytes() const;

  private:
    // A record with a spare byte for the search: kComplex marks a record below whose address
    // (up to the next record's) the answer is not simply "this record, where it reaches".
    struct Entry {
        uint32_t ip;
        uint32_t threatMask;
        uint8_t prefix;
        uint8_t reputation;
        uint8_t flags;
        uint8_t unused;
    };
    static constexpr uint8_t kComplex = 1;
    static constexpr uint32_t kNoRecord = 0xffffffffu;
    // From start up to the next run's start, the answer is record `winner` (kNoRecord: none).
    struct Run {
        uint32_t start;
        uint32_t winner;
    };

    static Entry ToEntry(const IpClassification& record);
    static IpClassification ToRecord(const Entry& entry);
    static uint32_t LastAddress(const Entry& entry);
    static bool MoreSpecific(const Entry& a, size_t ai, const Entry& b, size_t bi);
    void BuildSearch();
    void BuildIndex();
    size_t Candidate(uint32_t address) const;

    std::vector<Entry> m_entries;
    std::vector<Run> m_runs;
    // m_index[v] is the first searchable record whose top m_indexBits address bits are >= v.
    std::vector<uint32_t> m_index;
    unsigned m_indexBits = 0;
    size_t m_searchable = 0;
};

// A list being built, owned by its builder until it is installed.
using ClassificationList = std::shared_ptr<IpClassificationList>;
// An installed list: shared, never changed again.
using ConstClassificationList = std::shared_ptr<const IpClassificationList>;

// A new list with copies of the given list's records (searchable as the given one is); a null
// list gives an empty list.
ClassificationList CopyClassifications(const ConstClassificationList& list);

}  // namespace Orvex

#endif
