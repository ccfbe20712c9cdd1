// Random databases full of repeated and near-repeated code runs (the same codes, runs that are
// prefixes of others, runs cut at the kept limit, codes of body 0 with "another follows" set),
// each record checked against the decoding of its own codes alone. Also with headers that claim
// fewer or more records than the file holds, so the pool is sized wrongly and grown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "url/UrlDb.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::TempDir;
using OrvexTest::UrlDbOptions;
using OrvexTest::UrlDbRow;
using OrvexTest::WriteUrlDb;

constexpr uint16_t kMore = 0x8000;
// Version 2 files keep six codes of a record.
constexpr size_t kKeptCodes = 6;

// What a record holds: its first kept codes, the last of them ending it.
UrlInfo Reference(std::vector<uint16_t> codes) {
    if (codes.size() > kKeptCodes) codes.resize(kKeptCodes);
    codes.back() &= static_cast<uint16_t>(~kMore);
    codes.push_back(0);
    UrlInfo info = UrlInfo();
    UrlDb::DecodeCodes(codes.data(), &info);
    return info;
}

bool Same(const UrlInfo& a, const UrlInfo& b) {
    return memcmp(&a, &b, sizeof(UrlInfo)) == 0;
}

std::vector<uint16_t> RandomCodes(std::mt19937_64& random,
                                  const std::vector<std::vector<uint16_t>>& earlier) {
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const uint16_t alphabet[] = {0x0001, 0x0105, 0x0300, 0x5410, 0x540a, 0x0000, 0x0763, 0x0c28};
    std::vector<uint16_t> codes;
    const int kind = pick(4);
    if (kind != 0 && !earlier.empty()) {
        // A run of an earlier record: whole, a prefix, or longer.
        codes = earlier[pick(static_cast<int>(earlier.size()))];
        if (kind == 1 && codes.size() > 1) codes.resize(1 + pick(static_cast<int>(codes.size())));
        if (kind == 2) codes.push_back(alphabet[pick(8)]);
    } else {
        const int length = 1 + pick(9);
        for (int i = 0; i < length; ++i) codes.push_back(alphabet[pick(8)]);
    }
    // Every code but the last says another follows; a 0 code may only end a record.
    for (size_t i = 0; i + 1 < codes.size(); ++i) {
        if ((codes[i] & ~kMore) == 0 && pick(2) == 0) codes[i] = 0x0105;
        codes[i] |= kMore;
    }
    codes.back() &= static_cast<uint16_t>(~kMore);
    return codes;
}

TEST(UrlDbSharedCodes, RandomRunsEachDecodeTheirOwnRecord) {
    struct Case {
        int rows;
        double headerShare;  // the header's record count against the rows; 0: all the size allows
    } cases[] = {{1, 1.0}, {3000, 1.0}, {3000, 0.5}, {3000, 1.3}, {20000, 1.0}, {20000, 0.0}};
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << c.rows << " rows, header " << c.headerShare << ", seed " << seed);
            std::mt19937_64 random(seed * 1000003 + c.rows);
            std::vector<std::vector<uint16_t>> codes;
            std::vector<UrlDbRow> rows;
            for (int i = 0; i < c.rows; ++i) {
                codes.push_back(RandomCodes(random, codes));
                UrlDbRow row;
                row.explicitKey = true;
                row.key.word0 = uint64_t(i + 1) << 40 | (random() & 0xffffffffff);
                row.key.word1 = random();
                row.codes = codes.back();
                rows.push_back(row);
            }
            UrlDbOptions options;
            options.headerCount = static_cast<long long>(c.rows * c.headerShare);
            if (c.headerShare == 0.0) {
                // So many records that the codes seem to take almost nothing.
                size_t codeCount = 0;
                for (const auto& run : codes) codeCount += run.size();
                options.headerCount = c.rows + static_cast<long long>(codeCount * 2 / 16) - 1;
            }
            if (options.headerCount < 1) options.headerCount = 1;
            TempDir dir;
            const std::string path = dir.File("url_2.5");
            ASSERT_TRUE(WriteUrlDb(path, rows, options));
            UrlDb db;
            CapturedLog log(2);
            ASSERT_TRUE(db.Load(path));
            // A header claiming more records leaves too small a pool, which the load grows.
            if (c.headerShare == 0.0) {
                EXPECT_TRUE(log.Contains("holds fewer records than its header says"));
            }
            const int stored = std::min<long long>(c.rows, options.headerCount);
            ASSERT_EQ(db.GetCount(), uint32_t(stored));
            for (int i = 0; i < c.rows; ++i) {
                UrlInfo info;
                const bool found = db.Find(Md5Key{{rows[i].key.word0, rows[i].key.word1}}, &info);
                ASSERT_EQ(found, i < stored) << i;
                if (found) {
                    ASSERT_TRUE(Same(info, Reference(codes[i]))) << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace Orvex
