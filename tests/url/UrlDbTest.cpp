/*
 * Writes small URL database files through the fixture, loads them with UrlDb and checks what was
 * stored, logged, found and answered. The helpers at the top build codes, keys and rows, and turn
 * a decoded record back into text such as "(5,18)(10,64)" for comparison. The first tests call
 * DecodeCodes and ParseVersion directly. The load tests then cover limits, damaged files and key
 * order, and the lookup tests ask a loaded database about host and path texts. Rows have to be
 * written before Load, and Load has to succeed before Find or Lookup is asked anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex/Md5.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "tests/url/UrlTestSupport.h"
#include "url/LcpParse.h"
#include "url/UrlDb.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::FileExists;
using OrvexTest::FixtureKey;
using OrvexTest::TempDir;
using OrvexTest::UrlDbOptions;
using OrvexTest::UrlDbRow;
using OrvexTest::WriteUrlDb;

// Bit 15 of a code says that another code of the same record follows. A code without it ends the
// record, whatever comes next in memory.
constexpr uint16_t kMore = 0x8000;

// Packs the category into the high byte and the value into the low byte. Code(84, 50, true) is
// 0x5400 | 0x32 | 0x8000 = 0xd432. Keep the category below 128 and the value below 256, since
// nothing is masked: a larger category would set the follow bit, and a larger value would change
// the category.
uint16_t Code(int category, int value, bool more = false) {
    return static_cast<uint16_t>((category << 8) | value | (more ? kMore : 0));
}

// Hashes the text the way a row written by text is keyed, so a record made with Row("example.com",
// ...) is found under KeyOf("example.com").
Md5Key KeyOf(const std::string& text) {
    Md5Key key;
    md5_strtokey(text.data(), text.size(), &key);
    return key;
}

// Describes a record by its text and pairs and leaves the key and the codes to the fixture. With
// reputation -1 and no a1cat, each pair becomes one code, which the overrun counts in the load
// table depend on.
UrlDbRow Row(const std::string& text, std::vector<std::pair<int, int>> cats, int reputation = -1,
             bool a1cat = false) {
    UrlDbRow row;
    row.text = text;
    row.cats = std::move(cats);
    row.reputation = reputation;
    row.a1cat = a1cat;
    return row;
}

// Gives the key and the raw codes directly, for tests that need a chosen key order or follow bits
// that Row would not produce. Word 0 must not be 0 if the record is to be stored, as the load
// table shows.
UrlDbRow KeyRow(uint64_t word0, uint64_t word1, std::vector<uint16_t> codes) {
    UrlDbRow row;
    row.explicitKey = true;
    row.key.word0 = word0;
    row.key.word1 = word1;
    row.codes = std::move(codes);
    return row;
}

// Stops at the first category 0, which marks the unused end of the list. A full list has no such
// mark and ends with the array.
std::string Pairs(const UrlInfo& info) {
    std::string text;
    for (const CatConf& cat : info.cats) {
        if (cat.catid == 0) break;
        text += "(" + std::to_string(cat.catid) + "," + std::to_string(cat.conf) + ")";
    }
    return text;
}

// Runs the decoder on codes alone, without a file. Code 84 carries reputation instead of a pair,
// and repeated ones are combined by OR: 0x10 | 0x03 gives 0x13. When five pairs are held, the
// sixth, (6,6), is dropped, but the walk goes on and still reads reputation 70 behind it.
TEST(UrlDbDecodeCodes, Cases) {
    struct Case {
        const char* name;
        std::vector<uint16_t> codes;  // a 0 code is appended, as the pool always has one
        std::string pairs;
        int reputation;
        bool a1cat;
    };
    const Case cases[] = {
        {"a1cat marker then two pairs",
         {0x8001, Code(5, 18, true), Code(10, 64)},
         "(5,18)(10,64)",
         0,
         true},
        {"reputation then a pair", {Code(84, 50, true), Code(3, 5)}, "(3,5)", 50, false},
        {"reputation codes are ORed", {Code(84, 0x10, true), Code(84, 0x03)}, "", 0x13, false},
        {"a code without the follow bit ends the record",
         {Code(3, 5), Code(4, 6)},
         "(3,5)",
         0,
         false},
        {"a 0 code ends the walk", {Code(3, 5, true), 0, Code(4, 6)}, "(3,5)", 0, false},
        {"a bare follow bit before any pair is ignored", {0x8000, Code(3, 5)}, "(3,5)", 0, false},
        {"a category 0 pair is overwritten by the next",
         {Code(0, 9, true), Code(7, 9)},
         "(7,9)",
         0,
         false},
        {"the a1cat marker counts only before the first pair",
         {Code(3, 5, true), 0x8001, Code(4, 6)},
         "(3,5)(4,6)",
         0,
         false},
        {"five pairs at most; reputation still read after them",
         {Code(1, 1, true), Code(2, 2, true), Code(3, 3, true), Code(4, 4, true), Code(5, 5, true),
          Code(6, 6, true), Code(84, 70)},
         "(1,1)(2,2)(3,3)(4,4)(5,5)",
         70,
         false},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> codes = c.codes;
        codes.push_back(0);
        UrlInfo info;
        UrlDb::DecodeCodes(codes.data(), &info);
        EXPECT_EQ(Pairs(info), c.pairs) << c.name;
        EXPECT_EQ(info.reputation, c.reputation) << c.name;
        EXPECT_EQ((info.flags & kUrlInfoA1Cat) != 0, c.a1cat) << c.name;
    }
}

// The version is read after the last underscore, so "a_b_7.8" gives 7 and 8, and text after the
// minor number, such as ".gz", is ignored. A major part without digits reads as 0, and one too
// large for the type becomes INT32_MAX. A dot that stands only before the last underscore, as in
// "dir.1/full_ovdb", does not count.
TEST(UrlDbParseVersion, Cases) {
    struct Case {
        const char* name;
        int32_t major, minor;
    };
    const Case cases[] = {
        {"full_ovdb_3.1042", 3, 1042},
        {"/var/db/full_ovdb_3.1042.gz", 3, 1042},
        {"a_b_7.8", 7, 8},
        {"ovdb_x.5", 0, 5},
        {"no-underscore.3.4", -1, -1},
        {"full_ovdb_3", -1, -1},
        {"dir.1/full_ovdb", -1, -1},
        {"huge_99999999999.1", INT32_MAX, 1},
    };
    for (const Case& c : cases) {
        // Both start at -1, a value no parsed name in the table gives, so a name without a version
        // is expected to read -1 afterwards.
        int32_t major = -1;
        int32_t minor = -1;
        UrlDb::ParseVersion(c.name, major, minor);
        EXPECT_EQ(major, c.major) << c.name;
        EXPECT_EQ(minor, c.minor) << c.name;
    }
}

// Twenty rows of five categories, so that a header count above the records leaves the file
// large enough to pass the size check while the code pool it implies is too small.
std::vector<UrlDbRow> TwentyRows() {
    // Each row takes 16 bytes of key and five codes of 2 bytes, 26 in all, so the rows fill 520
    // bytes. A claim of 24 records needs 24 * 16 = 384 and passes the size check; a claim of 1000
    // needs 16000 and does not. Row 0 has value 0 in its pairs, but its codes, such as 0x0100, are
    // still not the 0 code that ends a record.
    std::vector<UrlDbRow> rows;
    for (int i = 0; i < 20; ++i) {
        rows.push_back(Row("host" + std::to_string(i) + ".example.com",
                           {{1, i}, {2, i}, {3, i}, {4, i}, {5, i}}));
    }
    return rows;
}

struct LoadCase {
    const char* name;
    std::vector<UrlDbRow> rows;
    UrlDbOptions options;
    const char* fileName;
    bool loads;
    uint32_t count;       // records stored
    bool kept;            // the file is still there afterwards
    std::string message;  // a log text expected...
    size_t times;         // ...this many times
};

// A key is stored only if its word 0 is greater than that of the last stored key. From 10, 40, 20,
// 30, 50 the keys 20 and 30 are compared with 40 and skipped, which leaves three records and two
// messages. Word 1 plays no part, so (5,2) after (5,1) is skipped too. The comparison starts from
// zero, so a first key with word 0 of 0 is never stored.
TEST(UrlDbLoad, Table) {
    // Keys a < b < c < d < e by word 0.
    auto k = [](uint64_t word0) { return KeyRow(word0, 0, {Code(1, 1)}); };
    // Removes bytes from the end of the file. The last of the twenty rows is 26 bytes long, so
    // cutting 20 leaves 6 bytes of its key, and the load keeps 19 records. Cutting 1 leaves the
    // key whole but breaks the last code, and the whole load fails.
    const auto cut = [](size_t bytes) {
        UrlDbOptions o;
        o.cutBytes = bytes;
        return o;
    };
    const auto claim = [](long long count) {
        UrlDbOptions o;
        o.headerCount = count;
        return o;
    };
    UrlDbOptions unsorted, version3, noHeaderDate, noEndMark;
    // Without this the fixture sorts the rows by key, and the disorder would never reach the
    // loader.
    unsorted.sortKeys = false;
    version3.version = "version_3.0.0";
    noHeaderDate.date = "";
    noEndMark.endMark = false;
    // One row with n pairs, hence n codes. Each code beyond the limit logs one overrun message:
    // five codes with two kept give three messages, nine with seven kept give two.
    const auto many = [](int n) {
        std::vector<std::pair<int, int>> cats;
        for (int i = 1; i <= n; ++i) cats.emplace_back(i, i);
        return std::vector<UrlDbRow>{Row("example.com", cats)};
    };
    const std::string disorder = "data is not monotonically increasing";
    const std::string overrun = "Found more pairs on the line than allowed. Possible pair overrun";
    // clang-format off
    const LoadCase cases[] = {
        {"valid", TwentyRows(), {}, "url_2.5", true, 20, true, "Load url completed", 1},
        {"header count larger than the records", TwentyRows(), claim(24), "url_2.5", true, 20, true, "Error reading row 21", 1},
        {"header count smaller than the records", TwentyRows(), claim(10), "url_2.5", true, 10, true, "Load url completed", 1},
        {"keys out of order are skipped against the last stored key", {k(10), k(40), k(20), k(30), k(50)}, unsorted, "url_2.5", true, 3, true, disorder, 2},
        {"duplicate keys", {Row("example.com", {{1, 1}}), Row("example.com", {{2, 2}})}, {}, "url_2.5", true, 1, true, disorder, 1},
        {"equal word 0 with a larger word 1", {KeyRow(5, 1, {Code(1, 1)}), KeyRow(5, 2, {Code(2, 2)})}, {}, "url_2.5", true, 1, true, disorder, 1},
        {"the first key zero", {KeyRow(0, 7, {Code(1, 1)}), k(3)}, {}, "url_2.5", true, 1, true, "<= last: 00000000000000000000000000000000", 1},
        {"1cat keeps two codes", many(5), {}, "url_1cat_2.5", true, 1, true, overrun, 3},
        {"1cat with version_3.0.0 keeps four codes", many(5), version3, "url_1cat_2.5", true, 1, true, overrun, 1},
        {"version_3.0.0 keeps seven of nine codes", many(9), version3, "url_2.5", true, 1, true, overrun, 2},
        {"six codes by default", many(7), {}, "url_2.5", true, 1, true, overrun, 1},
        {"a file cut inside a key", TwentyRows(), cut(20), "url_2.5", true, 19, true, "Error reading row 20", 1},
        {"a file cut inside a record's codes", TwentyRows(), cut(1), "url_2.5", false, 19, true, "Error reading cat conf pair from file", 1},
        {"a file too small for its header", TwentyRows(), claim(1000), "url_2.5", false, 0, false, "URL Database: File Size is too small for given data", 1},
        {"a header of three words", TwentyRows(), noHeaderDate, "url_2.5", false, 0, true, "Url Cache File Version format not found", 1},
        {"no 999 line: the records are read as category lines", TwentyRows(), noEndMark, "url_2.5", false, 0, true, "has no room for its 20 records after its text part", 1},
        {"no record stored of those announced", {KeyRow(0, 7, {Code(1, 1)})}, {}, "url_2.5", false, 0, true, "holds none of the 1 records its header announces", 1},
    };
    // clang-format on
    for (const LoadCase& c : cases) {
        TempDir dir;
        std::string path = dir.File(c.fileName);
        ASSERT_TRUE(WriteUrlDb(path, c.rows, c.options)) << c.name;
        CapturedLog log;
        UrlDb db;
        EXPECT_EQ(db.Load(path), c.loads) << c.name;
        // The stored count is compared only after a successful load; for failing cases the count
        // in the table has no effect.
        if (c.loads) {
            EXPECT_EQ(db.GetCount(), c.count) << c.name;
        }
        // A file too small for its header is removed by the load. The other failing cases expect
        // the file to stay.
        EXPECT_EQ(FileExists(path), c.kept) << c.name;
        EXPECT_EQ(log.Count(c.message), c.times) << c.name << "\n" << log.Text();
    }
}

// The file is written by hand: a header of four words whose last is the count, then the 999 line
// that ends the text part. Both counts are expected to get as far as the allocation and fail there
// with the system's text for EINVAL.
TEST(UrlDbLoad, NegativeAndZeroCountsFailOnTheMapping) {
    for (const char* count : {"0", "-5"}) {
        TempDir dir;
        std::string path = dir.Write("url_2.5", std::string("ovdb v d ") + count + "\n999\n");
        CapturedLog log;
        UrlDb db;
        EXPECT_FALSE(db.Load(path)) << count;
        EXPECT_EQ(log.Count("Unable to allocate URL database: Invalid argument"), 1u) << count;
    }
}

TEST(UrlDbLoad, EmptyAndMissingFiles) {
    TempDir dir;
    {
        CapturedLog log;
        UrlDb db;
        EXPECT_FALSE(db.Load(dir.Write("url_2.5", "")));
        EXPECT_TRUE(log.Contains("Unable to allocate URL database"));
    }
    CapturedLog log;
    UrlDb db;
    EXPECT_FALSE(db.Load(dir.File("missing_2.5")));
    EXPECT_TRUE(log.Contains("Unable to open URL database file " + dir.File("missing_2.5") +
                             " for reading: No such file or directory"));
}

TEST(UrlDbLoad, StoredRecordsDecodeAndCarryTheVersionAndCategories) {
    TempDir dir;
    UrlDbOptions options;
    // Ids keep only their low byte: 261 is 256 + 5 and becomes 5, and -1 becomes 255. The name of
    // 200 characters is cut to 127. Of the raw lines, the one without an id and the one without a
    // name add no category.
    options.categories = {{1, "News"}, {261, "Wraps to five"}, {9, std::string(200, 'n')}};
    options.rawCategoryLines = {"no id here", "12", "-1 Minus one"};
    std::string path = dir.File("full_ovdb_3.1042");
    ASSERT_TRUE(WriteUrlDb(
        path, {Row("example.com", {{5, 18}, {10, 64}}, 50, true), Row("example.com/x", {{3, 5}})},
        options));
    UrlDb db;
    ASSERT_TRUE(db.Load(path));
    UrlInfo info;
    ASSERT_TRUE(db.Find(KeyOf("example.com"), &info));
    EXPECT_EQ(Pairs(info), "(5,18)(10,64)");
    EXPECT_EQ(info.reputation, 50);
    EXPECT_EQ(info.flags, kUrlInfoA1Cat);
    EXPECT_FALSE(db.Find(KeyOf("example.org"), &info));

    int32_t major = 0;
    int32_t minor = 0;
    EXPECT_TRUE(db.GetVersion(major, minor));
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 1042);
    // After the reset GetVersion still succeeds but reports 0 and 0, while the file name is kept.
    db.ResetVersion();
    EXPECT_TRUE(db.GetVersion(major, minor));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    std::string name;
    db.GetFileName(name);
    EXPECT_EQ(name, path);

    const std::vector<UrlCategory>& cats = db.GetCategories();
    // Entry 0, "Uncategorized", is present although the file does not list it. Three listed
    // categories and the one usable raw line make up the other four.
    ASSERT_EQ(cats.size(), 5u);
    EXPECT_EQ(cats[0].id, 0);
    EXPECT_EQ(cats[0].name, "Uncategorized");
    EXPECT_EQ(cats[1].name, "News");
    EXPECT_EQ(cats[2].id, 5);
    EXPECT_EQ(cats[2].name, "Wraps to five");
    EXPECT_EQ(cats[3].name, std::string(127, 'n'));
    EXPECT_EQ(cats[4].id, 255);
    EXPECT_EQ(cats[4].name, "Minus one");
}

TEST(UrlDbLoad, ACutRecordEndsAtItsLastKeptCode) {
    // The first record's seventh kept code still says "another follows"; the loader must end
    // the record there, or decoding would take the next record's pair (9, 9) as its own.
    std::vector<uint16_t> first;
    // Six reputation codes take six of the seven kept places, so (3,5) lands in the last one and
    // (4,6) and (5,7) are dropped. The values are equal, so combining them by OR still gives 10.
    for (int i = 0; i < 6; ++i) first.push_back(Code(84, 10, true));
    first.push_back(Code(3, 5, true));
    first.push_back(Code(4, 6, true));
    first.push_back(Code(5, 7));
    TempDir dir;
    std::string path = dir.File("url_2.5");
    UrlDbOptions options;
    options.version = "version_3.0.0";
    ASSERT_TRUE(WriteUrlDb(path, {KeyRow(1, 0, first), KeyRow(2, 0, {Code(9, 9)})}, options));
    UrlDb db;
    ASSERT_TRUE(db.Load(path));
    UrlInfo info;
    ASSERT_TRUE(db.Find(Md5Key{{1, 0}}, &info));
    EXPECT_EQ(Pairs(info), "(3,5)");
    EXPECT_EQ(info.reputation, 10);
    ASSERT_TRUE(db.Find(Md5Key{{2, 0}}, &info));
    EXPECT_EQ(Pairs(info), "(9,9)");
}

TEST(UrlDbLoad, RecordsWithTheSameCodesShareThemAndEachDecodesItsOwn) {
    // Three classifications over many records, beside codes that begin like another record's:
    // a shorter run, a longer run, and the same codes with "another follows" cleared early.
    const std::vector<uint16_t> shapes[] = {
        {Code(0, 1, true), Code(84, 60, true), Code(5, 90)},
        {Code(84, 10, true), Code(3, 5, true), Code(4, 6)},
        {Code(84, 10, true), Code(3, 5)},
        {Code(84, 10, true), Code(3, 5, true), Code(4, 6, true), Code(7, 7)},
        {Code(12, 40)},
    };
    const char* expected[] = {"(5,90)", "(3,5)(4,6)", "(3,5)", "(3,5)(4,6)(7,7)", "(12,40)"};
    constexpr uint64_t kRows = 4000;
    std::vector<UrlDbRow> rows;
    // Keys start at 1 because a word 0 of 0 would not be stored, and they rise with i, so the
    // record for i can be asked for by number. Shape i % 5 spreads the five shapes evenly, 800
    // records each.
    for (uint64_t i = 0; i < kRows; ++i) rows.push_back(KeyRow(i + 1, i, shapes[i % 5]));
    TempDir dir;
    std::string path = dir.File("url_2.5");
    ASSERT_TRUE(WriteUrlDb(path, rows));
    UrlDb db;
    ASSERT_TRUE(db.Load(path));
    ASSERT_EQ(db.GetCount(), kRows);
    for (uint64_t i = 0; i < kRows; ++i) {
        UrlInfo info;
        ASSERT_TRUE(db.Find(Md5Key{{i + 1, i}}, &info)) << i;
        EXPECT_EQ(Pairs(info), expected[i % 5]) << i;
        EXPECT_EQ(info.flags, i % 5 == 0 ? kUrlInfoA1Cat : 0) << i;
        EXPECT_EQ(info.reputation, i % 5 == 0 ? 60 : i % 5 == 4 ? 0 : 10) << i;
    }
    // 20 bytes an entry, one page of codes for all of them and a small index: the codes of
    // 4000 records stored apart would take another 4 pages.
    EXPECT_LT(db.GetMemoryBytes(), kRows * 22);
}

TEST(UrlDbLoad, OutOfOrderKeysLeaveTheStoredOnesSearchable) {
    TempDir dir;
    std::string path = dir.File("url_2.5");
    UrlDbOptions options;
    options.sortKeys = false;
    std::vector<UrlDbRow> rows;
    for (uint64_t word0 : {10, 40, 20, 30, 50}) rows.push_back(KeyRow(word0, 0, {Code(1, 1)}));
    ASSERT_TRUE(WriteUrlDb(path, rows, options));
    UrlDb db;
    ASSERT_TRUE(db.Load(path));
    UrlInfo info;
    // Skipping 20 and 30 must not disturb the order the search relies on, so 50, stored after
    // them, has to be found as well.
    for (uint64_t word0 : {10, 40, 50}) EXPECT_TRUE(db.Find(Md5Key{{word0, 0}}, &info)) << word0;
    for (uint64_t word0 : {20, 30}) EXPECT_FALSE(db.Find(Md5Key{{word0, 0}}, &info)) << word0;
}

TEST(UrlDbFind, EveryStoredKeyIsFoundAndNoOther) {
    std::vector<UrlDbRow> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(Row("host" + std::to_string(i) + ".com", {{1, 1}}));
    // Word 0 values at the low end, on both sides of the top bit and at the maximum. A search that
    // compared keys as signed numbers or ran past the ends of its range would miss some of them.
    const Md5Key edges[] = {{{1, 0}},
                            {{0x7fffffffffffffffULL, 5}},
                            {{0x8000000000000000ULL, 0}},
                            {{0xffffffffffffffffULL, 0xffffffffffffffffULL}}};
    for (const Md5Key& key : edges) rows.push_back(KeyRow(key.word[0], key.word[1], {Code(2, 2)}));
    TempDir dir;
    std::string path = dir.File("url_2.5");
    ASSERT_TRUE(WriteUrlDb(path, rows));
    UrlDb db;
    ASSERT_TRUE(db.Load(path));
    ASSERT_EQ(db.GetCount(), rows.size());
    UrlInfo info;
    for (int i = 0; i < 3000; ++i) {
        EXPECT_TRUE(db.Find(KeyOf("host" + std::to_string(i) + ".com"), &info)) << i;
        EXPECT_FALSE(db.Find(KeyOf("other" + std::to_string(i) + ".com"), &info)) << i;
    }
    for (const Md5Key& key : edges) {
        ASSERT_TRUE(db.Find(key, &info)) << key.word[0];
        EXPECT_EQ(Pairs(info), "(2,2)");
        // Flipping the lowest bit of word 1 leaves word 0 equal to a stored key, so Find has to
        // compare the second word too.
        EXPECT_FALSE(db.Find(Md5Key{{key.word[0], key.word[1] ^ 1}}, &info)) << key.word[0];
    }
}

class UrlDbLookup : public SuffixRulesTest {
  protected:
    // Loads the rows as a small database.
    void LoadSmall(const std::vector<UrlDbRow>& rows) {
        // ASSERT_ macros can only be used in a function returning void, which is why this helper
        // reports nothing to its caller. The check on IsBig makes sure the small database rules
        // are the ones tested.
        std::string path = m_dir.File("url_2.5");
        ASSERT_TRUE(WriteUrlDb(path, rows));
        ASSERT_TRUE(m_db.Load(path));
        ASSERT_FALSE(m_db.IsBig());
    }
    // The lcp of the answer, or "-" when the database does not answer the text.
    std::string Ask(const UrlDb& db, const char* text) {
        // The prefixes are built from the same text that is passed to Lookup, since the answer
        // depends on how the found prefix compares with the text and its host. The result is
        // copied into a std::string because the request ends with this function.
        UrlInfoRequest request;
        unsigned count = 0;
        LcpParse prefixes(text, 10, count);
        if (!db.Lookup(&request, prefixes, text)) return "-";
        EXPECT_EQ(request.status, StatusLocalDb) << text;
        return request.lcp;
    }

    // Declared before the database, so the database is destroyed first and the directory after it.
    TempDir m_dir;
    UrlDb m_db;
};

TEST_F(UrlDbLookup, HostRecordWithA1CatAnswersOnlyItsOwnHost) {
    // The a1cat flag lets the host's record answer for pages under that host, but in a small
    // database it does not extend to a subdomain.
    LoadSmall({Row("example.com", {{5, 20}}, -1, true)});
    EXPECT_EQ(Ask(m_db, "example.com/page"), "example.com");
    EXPECT_EQ(Ask(m_db, "example.com"), "example.com");
    EXPECT_EQ(Ask(m_db, "a.example.com/page"), "-");
}

TEST_F(UrlDbLookup, TheLongestPrefixWithARecordDecidesWithoutFallback) {
    LoadSmall({Row("example.com/x", {{3, 5}}), Row("example.com", {{5, 20}}, -1, true)});
    EXPECT_EQ(Ask(m_db, "example.com/x"), "example.com/x");
    // example.com/x is found first and is neither the text nor the host; example.com, which
    // would answer, is not tried after it.
    EXPECT_EQ(Ask(m_db, "example.com/x/y"), "-");
    EXPECT_EQ(Ask(m_db, "example.com/z"), "example.com");
}

TEST_F(UrlDbLookup, AHostRecordWithoutA1CatAnswersOnlyTheHostItself) {
    // Without a1cat the record answers only when the text is exactly the one it was stored under.
    LoadSmall({Row("example.com", {{5, 20}})});
    EXPECT_EQ(Ask(m_db, "example.com"), "example.com");
    EXPECT_EQ(Ask(m_db, "example.com/page"), "-");
}

TEST_F(UrlDbLookup, TheAnswerCarriesTheDecodedInfo) {
    LoadSmall({Row("example.com/a", {{3, 5}, {7, 90}}, 42)});
    UrlInfoRequest request;
    unsigned count = 0;
    LcpParse prefixes("example.com/a", 10, count);
    ASSERT_TRUE(m_db.Lookup(&request, prefixes, "example.com/a"));
    EXPECT_EQ(Pairs(request.info), "(3,5)(7,90)");
    EXPECT_EQ(request.info.reputation, 42);
    EXPECT_STREQ(request.lcp, "example.com/a");
}

// A header count above 1,000,000 marks the database big, even with fewer records; the file must
// then hold 16 bytes per claimed record, so the fixture streams 571,430 six-code records with
// sequential keys, and example.com last (its MD5 word 0 is far above them).
TEST_F(UrlDbLookup, BigThreshold) {
    // At 16 bytes of key and six codes of 2 bytes, these records fill 571430 * 28 = 16000040
    // bytes, just above the 1000001 * 16 = 16000016 that the larger header requires.
    constexpr long long kRecords = 571430;
    const uint16_t codes[] = {Code(1, 1, true), Code(2, 2, true), Code(3, 3, true),
                              Code(4, 4, true), Code(5, 5, true), Code(6, 6)};
    const uint16_t a1cat[] = {0x8001, Code(5, 20)};
    for (long long header : {1000000LL, 1000001LL}) {
        std::string path = m_dir.File("big_1." + std::to_string(header));
        OrvexTest::UrlDbWriter writer;
        ASSERT_TRUE(writer.Open(path, UrlDbOptions(), header));
        // Counting starts at 1, as a record with word 0 of 0 would be skipped and the stored count
        // would be one short.
        for (long long i = 1; i <= kRecords; ++i) {
            ASSERT_TRUE(writer.Add(FixtureKey{static_cast<uint64_t>(i), 0}, codes, 6));
        }
        FixtureKey host = OrvexTest::FixtureKeyOf("example.com");
        // The writer adds records in the order given here, so the host's key must be above the
        // sequential ones or the loader would skip it as out of order.
        ASSERT_GT(host.word0, static_cast<uint64_t>(kRecords));
        ASSERT_TRUE(writer.Add(host, a1cat, 2));
        ASSERT_TRUE(writer.Close());

        UrlDb db;
        ASSERT_TRUE(db.Load(path)) << header;
        // The limit itself is not big: a header of 1000000 gives a small database and 1000001 a
        // big one, although both files hold the same records.
        bool big = header > 1000000;
        EXPECT_EQ(db.IsBig(), big) << header;
        EXPECT_EQ(db.GetCount(), kRecords + 1) << header;
        UrlInfo info;
        ASSERT_TRUE(db.Find(Md5Key{{kRecords, 0}}, &info));
        EXPECT_EQ(Pairs(info), "(1,1)(2,2)(3,3)(4,4)(5,5)");
        EXPECT_EQ(Ask(db, "example.com/page"), "example.com") << header;
        // In a big database the a1cat record of example.com also answers for a.example.com, which
        // the small one refuses.
        EXPECT_EQ(Ask(db, "a.example.com/page"), big ? "example.com" : "-") << header;
    }
}

}  // namespace
}  // namespace Orvex
