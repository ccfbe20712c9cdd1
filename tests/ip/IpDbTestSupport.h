// Shared set-up of the IP database tests: a fresh database directory in the configuration, and
// IpDb returned to its empty state before and after each test.
#ifndef ORVEX_TESTS_IP_IPDBTESTSUPPORT_H
#define ORVEX_TESTS_IP_IPDBTESTSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "ip/IpClassification.h"
#include "ip/IpDb.h"
#include "orvex/ConfigData.h"
#include "tests/support/IpDbFixture.h"
#include "tests/support/TempDir.h"

namespace Orvex {
inline void PrintTo(const IpClassification& record, std::ostream* out) {
    *out << record.ip << "/" << static_cast<int>(record.prefix) << " mask " << record.threatMask
         << " reputation " << static_cast<int>(record.reputation);
}
}  // namespace Orvex

namespace OrvexTest {

inline Orvex::ConfigData IpTestConfig(const std::string& dbDir) {
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 1;
    data.LocalDatabaseDirectory = dbDir;
    data.CloudLookups = 0;
    data.IpFileMask = 0xffffffffu;  // every type kept
    return data;
}

// A list of the given blocks, sorted and searchable.
inline Orvex::ClassificationList ListOf(const std::vector<IpDbRow>& rows) {
    auto list = std::make_shared<Orvex::IpClassificationList>();
    for (const IpDbRow& row : rows) {
        list->push_back(Orvex::IpClassification(row.ip, static_cast<uint8_t>(row.prefix), row.mask,
                                                static_cast<uint8_t>(row.reputation)));
    }
    list->sort();
    return list;
}

// The last address a block covers, worked out independently of the library: the end of its
// prefix block, capped 2^24 above its start and at 255.255.255.255.
inline uint64_t ReferenceEnd(uint32_t ip, int prefix) {
    uint64_t size = prefix == 0 ? (1ull << 32) : (1ull << (32 - prefix));
    uint64_t blockEnd = (static_cast<uint64_t>(ip) & ~(size - 1)) + size - 1;
    return std::min<uint64_t>(blockEnd, static_cast<uint64_t>(ip) + (1ull << 24));
}

// What several types' blocks answer at an address, by a search of every block: each type's most
// specific block that holds the address (the longest prefix, then the nearest below, then the
// later line of its file, in address order), the union of their masks, and the most specific
// of those blocks (of equal ones, the reputation of the first type's).
struct UnionAnswer {
    bool found = false;
    uint32_t ip = 0;
    int prefix = 0;
    uint32_t mask = 0;
    unsigned reputation = 0;
};
inline UnionAnswer UnionOf(const std::vector<std::vector<IpDbRow>>& types, uint32_t address) {
    UnionAnswer answer;
    for (const std::vector<IpDbRow>& unordered : types) {
        std::vector<IpDbRow> rows = unordered;
        std::stable_sort(rows.begin(), rows.end(),
                         [](const IpDbRow& a, const IpDbRow& b) { return a.ip < b.ip; });
        const IpDbRow* best = nullptr;
        for (const IpDbRow& row : rows) {
            if (address < row.ip || address > ReferenceEnd(row.ip, row.prefix)) continue;
            if (!best || row.prefix > best->prefix ||
                (row.prefix == best->prefix && row.ip >= best->ip))
                best = &row;
        }
        if (!best) continue;
        answer.mask |= best->mask;
        if (!answer.found || best->prefix > answer.prefix ||
            (best->prefix == answer.prefix && best->ip > answer.ip)) {
            answer.ip = best->ip;
            answer.prefix = best->prefix;
            answer.reputation = best->reputation & 0xff;
        }
        answer.found = true;
    }
    return answer;
}

// The addresses where an answer may change: each block's first and last address, and those
// just outside and inside them.
inline std::vector<uint32_t> AddressesOf(const std::vector<std::vector<IpDbRow>>& types) {
    std::vector<uint32_t> addresses;
    for (const std::vector<IpDbRow>& rows : types) {
        for (const IpDbRow& row : rows) {
            uint64_t end = ReferenceEnd(row.ip, row.prefix);
            for (int64_t delta : {-1, 0, 1}) {
                for (uint64_t edge : {static_cast<uint64_t>(row.ip), end}) {
                    int64_t at = static_cast<int64_t>(edge) + delta;
                    if (at >= 0 && at <= 0xffffffffll)
                        addresses.push_back(static_cast<uint32_t>(at));
                }
            }
            addresses.push_back(static_cast<uint32_t>(row.ip + (end - row.ip) / 2));
        }
    }
    return addresses;
}

class IpDbTestBase : public ::testing::Test {
  protected:
    void SetUp() override {
        Orvex::Configuration::Instance().SetConfigParams(IpTestConfig(m_dir.path()));
        Orvex::IpDb::Instance().Shutdown();
        Orvex::IpDb::SetClock(nullptr);
    }
    void TearDown() override {
        Orvex::IpDb::Instance().Shutdown();
        Orvex::IpDb::SetClock(nullptr);
        Orvex::Configuration::Instance().SetConfigParams(IpTestConfig(""));
    }

    Orvex::IpDb& Db() { return Orvex::IpDb::Instance(); }

    TempDir m_dir;
};

}  // namespace OrvexTest

#endif
