// The list's search: the most specific block holding an address, also where blocks overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ip/IpClassification.h"
#include "tests/ip/IpDbTestSupport.h"

namespace OrvexTest {
namespace {

using Orvex::IpClassification;
using Orvex::IpClassificationList;

// Checks how the classification list picks the block for an address, when records become
// searchable, and how merged or layered records combine. Tests fill a list, sort it or unite its
// layers, then compare Find with fixed answers or with a plain loop over the records. Once sorted,
// records stand in address order, so a test can compare the index Find returns and not just the
// block behind it. The random tests draw from a generator with fixed seeds and thus repeat the
// same data on every run.
struct Case {
    const char* name;
    std::vector<IpDbRow> blocks;
    const char* address;
    const char* expected;  // "a.b.c.d/p" of the record found, or "" for none
};

// npos has to be caught first, since it is no index; it becomes the empty string that cases
// without an answer expect.
std::string Found(const IpClassificationList& list, const std::string& address) {
    size_t found = list.Find(IpOf(address));
    if (found == IpClassificationList::npos) return "";
    IpClassification record = list[found];
    return DottedOf(record.ip) + "/" + std::to_string(record.prefix);
}

TEST(IpClassificationList, FindsTheMostSpecificBlockHoldingTheAddress) {
    const std::vector<IpDbRow> nested = {IpRow("10.0.0.0/8", 1), IpRow("10.1.2.0/24", 2),
                                         IpRow("10.1.2.3/32", 4), IpRow("10.200.0.0/16", 8)};
    const Case cases[] = {
        {"inside the /8 only", nested, "10.9.9.9", "10.0.0.0/8"},
        {"the /8's own address", nested, "10.0.0.0", "10.0.0.0/8"},
        {"inside the /24", nested, "10.1.2.200", "10.1.2.0/24"},
        {"the /32 itself", nested, "10.1.2.3", "10.1.2.3/32"},
        {"just past the /32, back in the /24", nested, "10.1.2.4", "10.1.2.0/24"},
        {"past the /24, back in the /8", nested, "10.1.3.0", "10.0.0.0/8"},
        {"inside the /16", nested, "10.200.5.5", "10.200.0.0/16"},
        {"past the /16, still the /8", nested, "10.201.0.0", "10.0.0.0/8"},
        {"last address of the /8", nested, "10.255.255.255", "10.0.0.0/8"},
        {"past the /8", nested, "11.0.0.0", ""},
        {"below everything", nested, "9.255.255.255", ""},
        {"prefix 0 covers 2^24 above itself", {IpRow("0.0.0.0/0", 1)}, "1.0.0.0", "0.0.0.0/0"},
        {"prefix 0 not beyond", {IpRow("0.0.0.0/0", 1)}, "1.0.0.1", ""},
        {"prefix 32 only itself", {IpRow("10.1.2.3/32", 1)}, "10.1.2.4", ""},
        {"prefix 32 exact", {IpRow("10.1.2.3/32", 1)}, "10.1.2.3", "10.1.2.3/32"},
        {"/7 at the 2^24 edge", {IpRow("10.0.0.0/7", 1)}, "11.0.0.0", "10.0.0.0/7"},
        {"/7 past the edge", {IpRow("10.0.0.0/7", 1)}, "11.0.0.1", ""},
        {"255.x /8 covers above itself",
         {IpRow("255.0.0.0/8", 1)},
         "255.255.255.255",
         "255.0.0.0/8"},
        {"255.x /8 does not wrap to 0", {IpRow("255.0.0.0/8", 1)}, "0.0.0.5", ""},
        {"255.255.255.255/32",
         {IpRow("255.255.255.255/32", 1)},
         "255.255.255.255",
         "255.255.255.255/32"},
        {"unaligned /24 starts at its address", {IpRow("10.1.2.100/24", 1)}, "10.1.2.99", ""},
        {"unaligned /24 ends with its block",
         {IpRow("10.1.2.100/24", 1)},
         "10.1.2.255",
         "10.1.2.100/24"},
        {"a /32 ahead of a /8 in address order",
         {IpRow("10.0.0.0/32", 1), IpRow("10.0.0.0/8", 2)},
         "10.0.0.1",
         "10.0.0.0/8"},
        {"same address, the longer prefix wins",
         {IpRow("10.0.0.0/8", 1), IpRow("10.0.0.0/32", 2)},
         "10.0.0.0",
         "10.0.0.0/32"},
        {"overlapping unaligned blocks, the nearer one",
         {IpRow("10.0.0.0/8", 1), IpRow("10.0.0.5/8", 2)},
         "10.0.0.9",
         "10.0.0.5/8"},
        {"blocks that overlap without nesting",
         {IpRow("10.0.0.0/8", 1), IpRow("10.200.0.0/16", 2), IpRow("10.200.128.0/9", 4)},
         "10.255.0.0",
         "10.200.128.0/9"},
        {"an empty list", {}, "10.0.0.0", ""},
    };
    for (const Case& c : cases) {
        Orvex::ClassificationList list = ListOf(c.blocks);
        EXPECT_EQ(Found(*list, c.address), c.expected) << c.name;
    }
}

// Without overlaps every block is found exactly where it reaches, as a plain search finds it.
TEST(IpClassificationList, DisjointBlocksAnswerLikeAPlainSearch) {
    std::vector<IpDbRow> rows;
    for (uint32_t i = 0; i < 20000; ++i) {
        IpDbRow row;
        row.ip = i * 1024u + 0x01000000u;
        row.prefix = (i % 3 == 0) ? 24 : 32;
        row.mask = i;
        rows.push_back(row);
    }
    Orvex::ClassificationList list = ListOf(rows);
    for (uint32_t i = 0; i < 20000; i += 7) {
        uint32_t base = i * 1024u + 0x01000000u;
        size_t found = list->Find(base);
        ASSERT_NE(found, IpClassificationList::npos);
        EXPECT_EQ((*list)[found].threatMask, i);
        // Offset 200 is inside a /24 but past a /32; offset 300 is past both and short of the next
        // row.
        size_t inside = list->Find(base + 200);
        if (i % 3 == 0) {
            ASSERT_NE(inside, IpClassificationList::npos);
            EXPECT_EQ((*list)[inside].threatMask, i);
        } else {
            EXPECT_EQ(inside, IpClassificationList::npos);
        }
        EXPECT_EQ(list->Find(base + 300), IpClassificationList::npos);
    }
    EXPECT_EQ(list->Find(0), IpClassificationList::npos);
}

// push_back only adds a record, and Find sees it once sort has taken it in. The sort must be
// stable by address, because the order of equal records decides which one answers.
TEST(IpClassificationList, SortKeepsRecordsOfOneAddressInOrderAndSearchesOnlySortedRecords) {
    auto list = std::make_shared<IpClassificationList>();
    list->push_back(IpClassification(IpOf("10.0.0.9"), 32, 1, 0));
    list->push_back(IpClassification(IpOf("10.0.0.1"), 32, 2, 0));
    list->push_back(IpClassification(IpOf("10.0.0.1"), 32, 3, 0));
    EXPECT_EQ(list->Find(IpOf("10.0.0.1")), IpClassificationList::npos);
    list->sort();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].threatMask, 2u);
    EXPECT_EQ((*list)[1].threatMask, 3u);
    EXPECT_EQ((*list)[2].threatMask, 1u);
    // Of two equal records the later one answers.
    EXPECT_EQ(list->Find(IpOf("10.0.0.1")), 1u);

    // Added after the sort, this record stays outside the searchable three until the next one.
    list->push_back(IpClassification(IpOf("10.0.0.5"), 32, 4, 0));
    EXPECT_EQ(list->SearchableCount(), 3u);
    EXPECT_EQ(list->Find(IpOf("10.0.0.5")), IpClassificationList::npos);
    list->sort();
    EXPECT_EQ((*list)[list->Find(IpOf("10.0.0.5"))].threatMask, 4u);
}

TEST(IpClassificationList, MergeKeepsOursFirstAndCopiesAreIndependent) {
    Orvex::ClassificationList ours = ListOf({IpRow("10.0.0.1", 1), IpRow("10.0.0.3", 1)});
    Orvex::ClassificationList theirs = ListOf({IpRow("10.0.0.1", 2), IpRow("10.0.0.2", 2)});
    ours->merge(*theirs);
    ASSERT_EQ(ours->size(), 4u);
    EXPECT_EQ((*ours)[0].threatMask, 1u);
    EXPECT_EQ((*ours)[1].threatMask, 2u);
    EXPECT_EQ(DottedOf((*ours)[2].ip), "10.0.0.2");

    // The copy can be searched at once, without another sort. A null list copies to an empty list,
    // not to null.
    Orvex::ClassificationList copy = Orvex::CopyClassifications(ours);
    copy->SetThreatMask(0, 99);
    EXPECT_EQ((*ours)[0].threatMask, 1u);
    EXPECT_EQ(copy->Records().size(), 4u);
    EXPECT_NE(copy->Find(IpOf("10.0.0.2")), IpClassificationList::npos);
    EXPECT_TRUE(Orvex::CopyClassifications(nullptr)->empty());
}

// CopyTo must leave the 7 in ip: a block answers for many addresses, and its start would replace
// the address that was asked for.
TEST(IpClassification, CopyToWritesMaskAndReputationOnly) {
    Orvex::IpInfo info;
    info.ip = 7;
    info.status = Orvex::StatusCache;
    IpClassification(IpOf("10.0.0.0"), 8, 0x24, 77).CopyTo(info);
    EXPECT_EQ(info.threat_mask, 0x24u);
    EXPECT_EQ(info.reputation, 77);
    EXPECT_EQ(info.ip, 7u);
    EXPECT_EQ(info.status, Orvex::StatusCache);
}

}  // namespace
}  // namespace OrvexTest

namespace OrvexTest {
namespace {

// The random numbers of a test: the same for every run.
class Lcg {
  public:
    explicit Lcg(uint64_t seed) : m_seed(seed) {}
    // Steps the 64-bit state, which wraps modulo 2^64, and returns its upper half. The low bits of
    // such a generator have short periods, the lowest merely alternates, and callers take
    // remainders such as next() % 2.
    uint32_t operator()() {
        m_seed = m_seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(m_seed >> 32);
    }

  private:
    uint64_t m_seed;
};

// Random blocks, nested, overlapping and unaligned, against a search of every record: the most
// specific (longest prefix), then the nearest below, then the later in the list.
TEST(IpClassificationList, RandomOverlappingBlocksMatchAnExhaustiveSearch) {
    // The order of the calls to next is part of the test data: a draw added anywhere changes every
    // later list and probe.
    Lcg next(12345);
    const int prefixes[] = {0, 4, 7, 8, 12, 16, 20, 24, 28, 30, 31, 32};
    for (int round = 0; round < 40; ++round) {
        std::vector<IpDbRow> rows;
        uint32_t base = next() & 0xfff00000u;
        int count = 1 + static_cast<int>(next() % 60);
        for (int i = 0; i < count; ++i) {
            IpDbRow row;
            row.prefix = prefixes[next() % (sizeof(prefixes) / sizeof(prefixes[0]))];
            row.ip = base + (next() % (1u << 22));
            // Half of the blocks move to the start of their range: for /24 the mask 2^8 - 1 clears
            // the low 8 bits, for /32 it is 0 and clears none. Prefix 0 is skipped, since aligning
            // would put the block at address 0, away from base.
            if (next() % 2 == 0 && row.prefix > 0) {
                row.ip &= ~static_cast<uint32_t>(((1ull << (32 - row.prefix)) - 1));
            }
            row.mask = static_cast<uint32_t>(i);
            rows.push_back(row);
        }
        Orvex::ClassificationList list = ListOf(rows);
        for (int probe = 0; probe < 300; ++probe) {
            uint32_t address = base + (next() % (1u << 23));
            // Every fifth probe sits 0 to 2 addresses past a block's start, where answers change.
            if (probe % 5 == 0) address = (*list)[next() % list->size()].ip + (next() % 3);
            size_t best = IpClassificationList::npos;
            for (size_t i = 0; i < list->size(); ++i) {
                IpClassification r = (*list)[i];
                if (address < r.ip || address > ReferenceEnd(r.ip, r.prefix)) continue;
                if (best == IpClassificationList::npos) {
                    best = i;
                    continue;
                }
                IpClassification b = (*list)[best];
                // Records come in ascending address order, so >= lets the later of two equal
                // records win. With > the first would stay, and its index would differ from the
                // one Find gives.
                if (r.prefix > b.prefix || (r.prefix == b.prefix && r.ip >= b.ip)) best = i;
            }
            ASSERT_EQ(list->Find(address), best)
                << "round " << round << " address " << DottedOf(address);
        }
    }
}

// Lists large enough for the first-level index, with nested, overlapping and duplicate blocks
// (prefix 0, 32 and a stored prefix above 32 among them), against the same exhaustive search.
TEST(IpClassificationList, LargeIndexedListsWithOverlapsMatchAnExhaustiveSearch) {
    Lcg next(777);
    // A stored prefix above 32 covers as much as prefix 0.
    auto specificity = [](int prefix) { return prefix > 32 ? 0 : prefix; };
    // Maps the length first, so a stored 40 gets the reach of a /0.
    auto end = [](uint32_t ip, int prefix) { return ReferenceEnd(ip, prefix > 32 ? 0 : prefix); };
    const int prefixes[] = {0, 1, 7, 8, 9, 12, 16, 20, 23, 24, 25, 28, 31, 40};
    struct Round {
        uint32_t base;
        uint32_t spread;  // addresses drawn from [base, base + spread)
    } rounds[] = {{0, 1u << 26}, {0, 0xffffffffu}, {0xfc000000u, 1u << 26}};
    // The ranges are the lowest 2^26 addresses, nearly the whole space, and the highest 2^26, as
    // 0xfc000000 + 2^26 is exactly 2^32.
    for (const Round& round : rounds) {
        auto list = std::make_shared<IpClassificationList>();
        int count = 4096 + static_cast<int>(next() % 4000);
        for (int i = 0; i < count; ++i) {
            int prefix = next() % 4 == 0 ? prefixes[next() % (sizeof(prefixes) / sizeof(int))] : 32;
            uint32_t ip = round.base + next() % round.spread;
            // Both bounds guard the shift: prefix 0 would shift a 32-bit value by 32 and prefix 40
            // by a negative count, neither of which C++ defines.
            if (next() % 2 == 0 && prefix > 0 && prefix < 32) ip &= ~((1u << (32 - prefix)) - 1);
            // The prefix drawn above stays, so records with one address and different lengths
            // arise. The check of i keeps the remainder from dividing by 0.
            if (next() % 10 == 0 && i > 0) ip = (*list)[next() % i].ip;  // a duplicate address
            list->push_back(
                IpClassification(ip, static_cast<uint8_t>(prefix), static_cast<uint32_t>(i), 0));
        }
        list->sort();
        // Taken after the sort, so position i here is the index Find reports for the same record.
        std::vector<IpClassification> records = list->Records();
        for (int probe = 0; probe < 1000; ++probe) {
            uint32_t address = round.base + next() % round.spread;
            const IpClassification& some = records[next() % records.size()];
            if (probe % 3 == 0) address = some.ip + next() % 300;
            if (probe % 7 == 0)
                address = static_cast<uint32_t>(end(some.ip, some.prefix) + probe % 2);
            size_t best = IpClassificationList::npos;
            for (size_t i = 0; i < records.size(); ++i) {
                const IpClassification& r = records[i];
                if (address < r.ip || address > end(r.ip, r.prefix)) continue;
                if (best == IpClassificationList::npos) {
                    best = i;
                    continue;
                }
                const IpClassification& b = records[best];
                int rs = specificity(r.prefix);
                int bs = specificity(b.prefix);
                if (rs > bs || (rs == bs && r.ip >= b.ip)) best = i;
            }
            ASSERT_EQ(list->Find(address), best)
                << "base " << DottedOf(round.base) << " address " << DottedOf(address);
        }
    }
}

// Random blocks in two and three layers (nested, overlapping, unaligned, the same block in
// several layers), united, against the union rule worked out by a search of every block.
TEST(IpClassificationList, UnitedLayersMatchAnExhaustiveSearchOfTheUnionRule) {
    Lcg next(4242);
    const int prefixes[] = {0, 4, 8, 12, 13, 16, 20, 24, 25, 28, 31, 32};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t base = next() & 0xfff00000u;
        // Even rounds have two layers, odd ones three. The way of building changes every two
        // rounds, so both counts meet both ways.
        std::vector<std::vector<IpDbRow>> layers(2 + round % 2);
        std::vector<IpDbRow> all;
        for (size_t layer = 0; layer < layers.size(); ++layer) {
            int count = 1 + static_cast<int>(next() % 25);
            for (int i = 0; i < count; ++i) {
                IpDbRow row;
                if (!all.empty() && next() % 4 == 0) {
                    // Only the block is reused: mask and reputation are drawn anew below, so the
                    // same block can carry different bits in different layers.
                    row = all[next() % all.size()];  // a block of an earlier line
                } else {
                    row.prefix = prefixes[next() % (sizeof(prefixes) / sizeof(prefixes[0]))];
                    row.ip = base + (next() % (1u << 22));
                    if (next() % 3 != 0 && row.prefix > 0)
                        row.ip &= ~static_cast<uint32_t>((1ull << (32 - row.prefix)) - 1);
                }
                row.mask = 1u << (next() % 32);
                row.reputation = next() % 256;
                layers[layer].push_back(row);
                all.push_back(row);
            }
        }
        // Half the rounds as the loader builds the list: each later layer added to the sorted
        // earlier ones (a block they hold kept aside), the others appended in one go.
        const bool asLoaded = round % 4 < 2;
        auto list = std::make_shared<IpClassificationList>();
        for (size_t layer = 0; layer < layers.size(); ++layer) {
            // Sorts a copy, as UnionOf gets the layers as drawn. The stable sort keeps rows of one
            // address in that order, so the later of two duplicates stays the later.
            std::vector<IpDbRow> rows = layers[layer];
            std::stable_sort(rows.begin(), rows.end(),
                             [](const IpDbRow& a, const IpDbRow& b) { return a.ip < b.ip; });
            for (const IpDbRow& row : rows) {
                IpClassification record(row.ip, static_cast<uint8_t>(row.prefix), row.mask,
                                        static_cast<uint8_t>(row.reputation));
                // Layers are numbered 1, 8 and 15: rising, but with gaps, so uniting must not
                // count on consecutive numbers.
                const uint8_t layerNumber = static_cast<uint8_t>(layer * 7 + 1);
                if (asLoaded && layer > 0) {
                    list->AddLayered(record, layerNumber);
                } else {
                    list->push_back(record, layerNumber);
                }
            }
            // AddLayered works against sorted earlier layers, so each is sorted before the next
            // begins. The last one is not, and when all are appended none is: UniteLayers has to
            // leave a searchable list by itself.
            if (asLoaded && layer + 1 < layers.size()) list->sort();
        }
        list->UniteLayers();
        std::vector<uint32_t> addresses = AddressesOf(layers);
        for (int probe = 0; probe < 200; ++probe) addresses.push_back(base + next() % (1u << 23));
        for (uint32_t address : addresses) {
            UnionAnswer expected = UnionOf(layers, address);
            size_t found = list->Find(address);
            ASSERT_EQ(expected.found, found != IpClassificationList::npos) << DottedOf(address);
            if (!expected.found) continue;
            IpClassification record = (*list)[found];
            ASSERT_EQ(expected.mask, record.threatMask) << DottedOf(address);
            ASSERT_EQ(expected.ip, record.ip) << DottedOf(address);
            ASSERT_EQ(expected.prefix, record.prefix) << DottedOf(address);
            ASSERT_EQ(expected.reputation, record.reputation) << DottedOf(address);
        }
    }
}

}  // namespace
}  // namespace OrvexTest
