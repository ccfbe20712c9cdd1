// The records of the local IP database and of its RTU overlay, and the list that holds them.
// A list is built by one thread (the loader or the RTU reader), then installed in IpDb and never
// changed again: const methods may then be called from any number of threads without a lock.
//
// The list stores each record in 12 bytes, in address order, and answers "which record's block
// holds this address" with the most specific such block (the longest prefix) even where blocks
// overlap. The search data (a flag per record, a table for the few overlapping stretches and a
// first-level index) is rebuilt by sort() and merge(); records appended after that are stored
// but not found until the next sort().
//
// A record may belong to a layer (the database file of one threat type): UniteLayers() makes
// an address answer, over the layers, the union of the masks of each layer's most specific
// block that holds it (within a layer the most specific block answers, as above).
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
    // Appends without reordering; the record is found only after the next sort(). layer (0 to
    // 31) counts only for UniteLayers().
    void push_back(const IpClassification& record, uint8_t layer = 0);
    // Puts the records in address order (stable: records of one address keep their order), when
    // they are not in order already, and rebuilds the search data.
    void sort();
    // Adds the other list's records; of records with the same address ours come first. The
    // result is sorted and searchable.
    void merge(const IpClassificationList& other);
    // Adds a block of a later layer to a list whose earlier layers are sorted: a block that
    // they hold with the same address and prefix is kept aside, not appended (one record
    // after UniteLayers, which counts it as this layer's all the same). Returns what Find gives
    // for the address before the block is added.
    size_t AddLayered(const IpClassification& record, uint8_t layer);
    // sort(), with the answers of several layers united: an address answers the union, over
    // the layers, of the mask of each layer's most specific block that holds it, with the
    // prefix and reputation of the most specific of those blocks. Blocks of one address and
    // prefix in several layers become one record with the union of their masks and the
    // reputation of the first layer's. A record's mask becomes what it answers where it is
    // the most specific; where that differs from one stretch to another, the search holds the
    // other answers itself. Call once, after the last record: a later sort() answers by the
    // records alone.
    void UniteLayers();
    // Frees the room reserved beyond the records.
    void shrink_to_fit();

    size_t size() const { return m_entries.size(); }
    size_t capacity() const { return m_entries.capacity(); }
    bool empty() const { return m_entries.empty(); }
    // A record, or an answer of Find() that the search holds itself.
    IpClassification operator[](size_t i) const;
    // The records as a plain vector, in list order.
    std::vector<IpClassification> Records() const;

    // The most specific record among the searchable ones whose block holds the address; of
    // equally specific ones the nearest below the address, then the later in the list. npos
    // when none does.
    size_t Find(uint32_t address) const;
    // Records that Find can see: those present at the last sort() or merge().
    size_t SearchableCount() const { return m_searchable; }

    // Of a record (an answer the search holds is left alone).
    void SetThreatMask(size_t i, uint32_t mask) {
        if (i < m_entries.size()) m_entries[i].threatMask = mask;
    }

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
        uint8_t layer;
    };
    static constexpr uint8_t kComplex = 1;
    // While UniteLayers builds the search: the record's mask is what it answers; the record is
    // joined into a later one of the same block.
    static constexpr uint8_t kAnswering = 2;
    static constexpr uint8_t kJoined = 4;
    static constexpr uint32_t kNoRecord = 0xffffffffu;
    // A run's winner from here up is an answer in m_answers, not a record.
    static constexpr uint32_t kAnswerBase = 0x80000000u;
    // From start up to the next run's start, the answer is record `winner` (kNoRecord: none).
    struct Run {
        uint32_t start;
        uint32_t winner;
    };

    static Entry ToEntry(const IpClassification& record);
    static IpClassification ToRecord(const Entry& entry);
    static uint32_t LastAddress(const Entry& entry);
    static bool MoreSpecific(const Entry& a, size_t ai, const Entry& b, size_t bi);
    // Puts the records in address order, stable.
    void Order();
    // Marks the records that join a later one of their block (several layers), which takes
    // the first layer's reputation.
    void MarkJoined();
    // With own (each record's mask in its layer), the answers are united over the layers.
    void BuildSearch(const std::vector<uint32_t>* own = nullptr);
    // Drops the joined records, renumbering the runs' winners.
    void DropJoined(std::vector<uint32_t>& scratch);
    void BuildIndex();
    size_t Candidate(uint32_t address) const;

    std::vector<Entry> m_entries;
    std::vector<Run> m_runs;
    // Answers of stretches where the most specific record's own mask is not the union.
    std::vector<Entry> m_answers;
    // Blocks of later layers that an earlier layer's record has too (AddLayered), until
    // UniteLayers.
    std::vector<Entry> m_shared;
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
