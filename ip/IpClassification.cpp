#include "ip/IpClassification.h"

#include <algorithm>

namespace Orvex {

namespace {

// Lists shorter than this are searched without the first-level index.
constexpr size_t kIndexMinRecords = 4096;
constexpr unsigned kIndexMaxBits = 16;
// About 2 to the kIndexRecordsPerSlotLog2 records per index slot: the binary search inside a
// slot stays within a few cache lines.
constexpr unsigned kIndexRecordsPerSlotLog2 = 3;
// One layer per threat type.
constexpr unsigned kLayers = 32;

// Larger is more specific; a stored prefix above 32 covers as much as prefix 0.
unsigned Specificity(uint8_t prefix) {
    return prefix > 32 ? 0 : prefix;
}

uint32_t LastAddressOf(uint32_t ip, uint8_t prefix) {
    uint32_t hostMask;
    if (prefix == 32) {
        hostMask = 0;
    } else if (prefix == 0 || prefix > 32) {
        hostMask = 0xffffffffu;
    } else {
        hostMask = (1u << (32 - prefix)) - 1;
    }
    uint64_t capped = static_cast<uint64_t>(ip) + IpClassification::kMaxSpan;
    uint64_t blockEnd = ip | hostMask;
    return static_cast<uint32_t>(std::min(blockEnd, capped));
}

}  // namespace

void IpClassification::CopyTo(IpInfo& info) const {
    info.threat_mask = threatMask;
    info.reputation = reputation;
}

uint32_t IpClassification::LastAddress() const {
    return LastAddressOf(ip, prefix);
}

IpClassificationList::Entry IpClassificationList::ToEntry(const IpClassification& record) {
    return Entry{record.ip, record.threatMask, record.prefix, record.reputation, 0, 0};
}

IpClassification IpClassificationList::ToRecord(const Entry& entry) {
    return IpClassification(entry.ip, entry.prefix, entry.threatMask, entry.reputation);
}

uint32_t IpClassificationList::LastAddress(const Entry& entry) {
    return LastAddressOf(entry.ip, entry.prefix);
}

bool IpClassificationList::MoreSpecific(const Entry& a, size_t ai, const Entry& b, size_t bi) {
    unsigned sa = Specificity(a.prefix);
    unsigned sb = Specificity(b.prefix);
    if (sa != sb) return sa > sb;
    if (a.ip != b.ip) return a.ip > b.ip;
    return ai > bi;
}

void IpClassificationList::push_back(const IpClassification& record, uint8_t layer) {
    Entry entry = ToEntry(record);
    entry.layer = static_cast<uint8_t>(layer % kLayers);
    m_entries.push_back(entry);
}

IpClassification IpClassificationList::operator[](size_t i) const {
    if (i >= kAnswerBase) return ToRecord(m_answers[i - kAnswerBase]);
    return ToRecord(m_entries[i]);
}

std::vector<IpClassification> IpClassificationList::Records() const {
    std::vector<IpClassification> records;
    records.reserve(m_entries.size());
    for (const Entry& entry : m_entries) records.push_back(ToRecord(entry));
    return records;
}

void IpClassificationList::Order() {
    auto byAddress = [](const Entry& a, const Entry& b) { return a.ip < b.ip; };
    size_t count = m_entries.size();
    size_t ordered = static_cast<size_t>(
        std::is_sorted_until(m_entries.begin(), m_entries.end(), byAddress) - m_entries.begin());
    if (ordered < count) {
        // Only the part out of order is copied and sorted, then merged back from the end, so a
        // second file appended to a loaded first one costs room for the second file alone.
        std::vector<Entry> tail(m_entries.begin() + static_cast<ptrdiff_t>(ordered),
                                m_entries.end());
        if (!std::is_sorted(tail.begin(), tail.end(), byAddress)) {
            std::stable_sort(tail.begin(), tail.end(), byAddress);
        }
        size_t head = ordered;
        size_t rest = tail.size();
        size_t out = count;
        while (rest > 0) {
            // On equal addresses the tail's record goes last: the earlier record stays first.
            if (head > 0 && m_entries[head - 1].ip > tail[rest - 1].ip) {
                m_entries[--out] = m_entries[--head];
            } else {
                m_entries[--out] = tail[--rest];
            }
        }
    }
}

void IpClassificationList::sort() {
    Order();
    BuildSearch();
    BuildIndex();
    m_searchable = m_entries.size();
}

size_t IpClassificationList::AddLayered(const IpClassification& record, uint8_t layer) {
    size_t found = Find(record.ip);
    Entry entry = ToEntry(record);
    entry.layer = static_cast<uint8_t>(layer % kLayers);
    if (found < m_entries.size() && m_entries[found].ip == entry.ip &&
        m_entries[found].prefix == entry.prefix && m_entries[found].layer != entry.layer) {
        m_shared.push_back(entry);
    } else {
        m_entries.push_back(entry);
    }
    return found;
}

void IpClassificationList::UniteLayers() {
    Order();
    std::stable_sort(m_shared.begin(), m_shared.end(),
                     [](const Entry& a, const Entry& b) { return a.ip < b.ip; });
    uint32_t layers = 0;
    for (const Entry& entry : m_entries) layers |= 1u << entry.layer;
    for (const Entry& entry : m_shared) layers |= 1u << entry.layer;
    if ((layers & (layers - 1)) == 0) {
        // One layer: its most specific block answers.
        BuildSearch();
    } else {
        MarkJoined();
        std::vector<uint32_t> own;
        own.reserve(m_entries.size());
        for (const Entry& entry : m_entries) own.push_back(entry.threatMask);
        BuildSearch(&own);
        DropJoined(own);
    }
    m_shared.clear();
    m_shared.shrink_to_fit();
    BuildIndex();
    m_searchable = m_entries.size();
}

void IpClassificationList::MarkJoined() {
    size_t count = m_entries.size();
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && m_entries[end].ip == m_entries[first].ip) ++end;
        if (end - first > 1) {
            // The blocks of one address, each block's records together, in layer (file) order.
            std::stable_sort(m_entries.begin() + static_cast<ptrdiff_t>(first),
                             m_entries.begin() + static_cast<ptrdiff_t>(end),
                             [](const Entry& a, const Entry& b) { return a.prefix < b.prefix; });
            for (size_t block = first; block < end;) {
                size_t blockEnd = block + 1;
                bool layered = false;
                while (blockEnd < end && m_entries[blockEnd].prefix == m_entries[block].prefix) {
                    layered = layered || m_entries[blockEnd].layer != m_entries[block].layer;
                    ++blockEnd;
                }
                if (layered) {
                    // The last record answers for the block (it is the most specific of
                    // them); the first layer's last record gives the reputation.
                    size_t firstLayer = block;
                    for (size_t i = block; i < blockEnd; ++i) {
                        if (m_entries[i].layer == m_entries[block].layer) firstLayer = i;
                        if (i + 1 < blockEnd) m_entries[i].flags |= kJoined;
                    }
                    m_entries[blockEnd - 1].reputation = m_entries[firstLayer].reputation;
                }
                block = blockEnd;
            }
        }
        first = end;
    }
}

void IpClassificationList::DropJoined(std::vector<uint32_t>& scratch) {
    size_t count = m_entries.size();
    // scratch becomes each record's number after the drop.
    scratch.assign(count, 0);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        scratch[i] = static_cast<uint32_t>(kept);
        Entry& entry = m_entries[i];
        entry.flags = static_cast<uint8_t>(entry.flags & ~kAnswering);
        if ((entry.flags & kJoined) != 0) continue;
        m_entries[kept++] = entry;
    }
    if (kept == count) return;
    m_entries.resize(kept);
    for (Run& run : m_runs) {
        if (run.winner < kAnswerBase) run.winner = scratch[run.winner];
    }
}

void IpClassificationList::merge(const IpClassificationList& other) {
    m_entries.reserve(m_entries.size() + other.m_entries.size());
    for (const Entry& entry : other.m_entries) {
        Entry copy = entry;
        copy.flags = 0;
        m_entries.push_back(copy);
    }
    sort();
}

void IpClassificationList::shrink_to_fit() {
    m_entries.shrink_to_fit();
    m_runs.shrink_to_fit();
    m_answers.shrink_to_fit();
    m_index.shrink_to_fit();
}

size_t IpClassificationList::MemoryBytes() const {
    return m_entries.capacity() * sizeof(Entry) + m_runs.capacity() * sizeof(Run) +
           m_index.capacity() * sizeof(uint32_t) +
           (m_answers.capacity() + m_shared.capacity()) * sizeof(Entry);
}

// A sweep over the address space in record order keeps the records that cover the current
// address in a heap, most specific on top, and notes where the answer changes. Each record owns
// the stretch from its address up to the next record's, where a search lands on it. A stretch
// whose answer is the record itself up to its end and nothing after it (every stretch of data
// without overlaps) needs nothing more; the answers of any other stretch are kept as runs.
void IpClassificationList::BuildSearch(const std::vector<uint32_t>* own) {
    size_t count = m_entries.size();
    m_runs.clear();
    m_answers.clear();
    for (Entry& entry : m_entries) entry.flags = static_cast<uint8_t>(entry.flags & kJoined);

    // Records kept aside (m_shared) take the numbers from count up, in address order: of
    // equal blocks they are the later ones, as their lines were.
    std::vector<uint32_t> sharedKeeper(m_shared.size(), kNoRecord);
    auto at = [this, count](size_t i) -> const Entry& {
        return i < count ? m_entries[i] : m_shared[i - count];
    };
    auto lessSpecific = [&at](uint32_t a, uint32_t b) { return MoreSpecific(at(b), b, at(a), a); };
    // A heap per layer of the records that cover the current address, most specific on top
    // (one heap unless the answers are united); lazily pruned, see dropEnded.
    std::vector<uint32_t> heaps[kLayers];
    uint32_t active = 0;  // bit l: heaps[l] is not empty
    auto layerOf = [&at, own](size_t i) { return own ? at(i).layer : 0u; };
    auto eachActive = [&active](auto visit) {
        for (uint32_t bits = active; bits != 0; bits &= bits - 1) {
            visit(static_cast<unsigned>(__builtin_ctz(bits)));
        }
    };
    // The answer here: the most specific record of all tops, with the union of their masks
    // (their own: a record's mask is rewritten to what it answers). A record answers under its
    // own number where the union is the first one it met, else by an answer of m_answers.
    auto answer = [&]() -> uint32_t {
        uint32_t best = kNoRecord;
        uint32_t mask = 0;
        eachActive([&](unsigned layer) {
            uint32_t top = heaps[layer].front();
            mask |= top >= count ? m_shared[top - count].threatMask
                    : own        ? (*own)[top]
                                 : m_entries[top].threatMask;
            if (best == kNoRecord || MoreSpecific(at(top), top, at(best), best)) best = top;
        });
        if (best == kNoRecord || !own) return best;
        // A block kept aside answers as the record of its block.
        if (best >= count) best = sharedKeeper[best - count];
        Entry& winner = m_entries[best];
        if ((winner.flags & kAnswering) == 0) {
            winner.flags |= kAnswering;
            winner.threatMask = mask;
            return best;
        }
        if (winner.threatMask == mask) return best;
        Entry united = winner;
        united.threatMask = mask;
        united.flags = 0;
        if (m_answers.empty() || m_answers.back().ip != united.ip ||
            m_answers.back().prefix != united.prefix ||
            m_answers.back().threatMask != united.threatMask) {
            m_answers.push_back(united);
        }
        return kAnswerBase + static_cast<uint32_t>(m_answers.size() - 1);
    };
    std::vector<Run> stretch;
    size_t owner = npos;
    auto finishStretch = [&]() {
        if (owner == npos) return;
        bool simple =
            stretch[0].winner == owner &&
            (stretch.size() == 1 || (stretch.size() == 2 && stretch[1].winner == kNoRecord));
        if (!simple) {
            m_entries[owner].flags |= kComplex;
            m_runs.insert(m_runs.end(), stretch.begin(), stretch.end());
        }
        stretch.clear();
    };
    // Only a top that has ended is taken out: one below it that has ended stays until it
    // reaches the top, and is never the answer before that.
    auto dropEnded = [&](uint64_t address) {
        eachActive([&](unsigned layer) {
            std::vector<uint32_t>& heap = heaps[layer];
            while (!heap.empty() &&
                   static_cast<uint64_t>(LastAddress(at(heap.front()))) < address) {
                std::pop_heap(heap.begin(), heap.end(), lessSpecific);
                heap.pop_back();
            }
            if (heap.empty()) active &= ~(1u << layer);
        });
    };

    constexpr uint64_t kBeyond = 1ull << 33;
    size_t next = 0;
    size_t nextShared = 0;
    for (;;) {
        uint64_t nextStart = next < count ? m_entries[next].ip : kBeyond;
        uint64_t nextEnd = kBeyond;
        eachActive([&](unsigned layer) {
            uint64_t end = static_cast<uint64_t>(LastAddress(at(heaps[layer].front()))) + 1;
            nextEnd = std::min(nextEnd, end);
        });
        if (nextStart == kBeyond && nextEnd == kBeyond) break;
        if (nextStart <= nextEnd) {
            finishStretch();
            auto push = [&](size_t i) {
                unsigned layer = layerOf(i);
                heaps[layer].push_back(static_cast<uint32_t>(i));
                std::push_heap(heaps[layer].begin(), heaps[layer].end(), lessSpecific);
                active |= 1u << layer;
            };
            const size_t first = next;
            while (next < count && m_entries[next].ip == nextStart) push(next++);
            while (own && nextShared < m_shared.size() && m_shared[nextShared].ip < nextStart)
                ++nextShared;
            for (; own && nextShared < m_shared.size() && m_shared[nextShared].ip == nextStart;
                 ++nextShared) {
                // Its block's record: the last of those records (sorted by prefix here).
                const Entry& shared = m_shared[nextShared];
                auto end = std::upper_bound(
                    m_entries.begin() + static_cast<ptrdiff_t>(first),
                    m_entries.begin() + static_cast<ptrdiff_t>(next), shared.prefix,
                    [](uint8_t prefix, const Entry& e) { return prefix < e.prefix; });
                size_t keeper = static_cast<size_t>(end - m_entries.begin());
                if (keeper == first || m_entries[keeper - 1].prefix != shared.prefix) continue;
                sharedKeeper[nextShared] = static_cast<uint32_t>(keeper - 1);
                push(count + nextShared);
            }
            owner = next - 1;
            dropEnded(nextStart);
            stretch.push_back(Run{static_cast<uint32_t>(nextStart), answer()});
        } else {
            dropEnded(nextEnd);
            if (nextEnd <= 0xffffffffu) {
                uint32_t now = answer();
                if (stretch.back().winner != now) {
                    stretch.push_back(Run{static_cast<uint32_t>(nextEnd), now});
                }
            }
        }
    }
    finishStretch();
}

void IpClassificationList::BuildIndex() {
    size_t count = m_entries.size();
    m_index.clear();
    m_indexBits = 0;
    if (count < kIndexMinRecords) return;
    unsigned log2 = 0;
    while ((static_cast<size_t>(2) << log2) <= count) ++log2;
    m_indexBits = std::min(kIndexMaxBits, log2 - kIndexRecordsPerSlotLog2);
    unsigned shift = 32 - m_indexBits;
    size_t slots = static_cast<size_t>(1) << m_indexBits;
    m_index.resize(slots + 1);
    size_t position = 0;
    for (size_t slot = 0; slot <= slots; ++slot) {
        while (position < count && (m_entries[position].ip >> shift) < slot) ++position;
        m_index[slot] = static_cast<uint32_t>(position);
    }
}

size_t IpClassificationList::Candidate(uint32_t address) const {
    size_t low = 0;
    size_t high = m_searchable;
    if (m_indexBits > 0) {
        uint32_t slot = address >> (32 - m_indexBits);
        low = m_index[slot];
        high = m_index[slot + 1];
    }
    auto first = m_entries.begin();
    auto found =
        std::upper_bound(first + static_cast<ptrdiff_t>(low), first + static_cast<ptrdiff_t>(high),
                         address, [](uint32_t a, const Entry& e) { return a < e.ip; });
    size_t position = static_cast<size_t>(found - first);
    return position == 0 ? npos : position - 1;
}

size_t IpClassificationList::Find(uint32_t address) const {
    size_t candidate = Candidate(address);
    if (candidate == npos) return npos;
    const Entry& entry = m_entries[candidate];
    if ((entry.flags & kComplex) == 0) return address <= LastAddress(entry) ? candidate : npos;
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), address,
                                [](uint32_t a, const Run& r) { return a < r.start; });
    // The candidate's stretch starts at its own address, so a run at or below the address exists.
    --run;
    return run->winner == kNoRecord ? npos : run->winner;
}

ClassificationList CopyClassifications(const ConstClassificationList& list) {
    if (!list) return std::make_shared<IpClassificationList>();
    return std::make_shared<IpClassificationList>(*list);
}

}  // namespace Orvex
