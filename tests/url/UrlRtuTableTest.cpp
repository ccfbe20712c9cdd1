#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "url/UrlRtuTable.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::FileExists;
using OrvexTest::Md5Hex;
using OrvexTest::RtuRow;
using OrvexTest::TempDir;
using OrvexTest::WriteRtu;

RtuRow Rtu(const std::string& text, std::vector<std::pair<int, int>> cats, int reputation = -1) {
    RtuRow row;
    row.text = text;
    row.cats = std::move(cats);
    row.reputation = reputation;
    return row;
}

RtuRow RawRtu(const std::string& keyToken, std::vector<long long> numbers) {
    RtuRow row;
    row.rawKey = true;
    row.keyToken = keyToken;
    row.numbers = std::move(numbers);
    return row;
}

Md5Key KeyOf(const std::string& text) {
    Md5Key key;
    md5_strtokey(text.data(), text.size(), &key);
    return key;
}

std::string Pairs(const UrlInfo& info) {
    std::string text;
    for (const CatConf& cat : info.cats) {
        if (cat.catid == 0 && cat.conf == 0) break;
        text += "(" + std::to_string(cat.catid) + "," + std::to_string(cat.conf) + ")";
    }
    return text;
}

TEST(UrlRtuTable, HeaderLineSkippedAndNumbersSplitIntoCategoryAndValue) {
    TempDir dir;
    std::string path = dir.File("rtu_7");
    ASSERT_TRUE(WriteRtu(path, {RawRtu(Md5Hex("example.com/a"), {1300, 21554})}, "[urlrtu 7]"));
    UrlRtuTable table;
    CapturedLog log;
    ASSERT_TRUE(table.LoadFile(path, 7));
    EXPECT_EQ(log.Count("Load RTU: Added 1 records"), 1u);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(table.GetVersion(), 7);

    UrlInfoRequest request;
    ASSERT_TRUE(table.Lookup(&request, "example.com/a"));
    EXPECT_EQ(request.status, StatusRtu);
    EXPECT_STREQ(request.lcp, "example.com/a");
    EXPECT_EQ(Pairs(request.info), "(5,20)");
    EXPECT_EQ(request.info.reputation, 50);
    EXPECT_FALSE(table.Lookup(&request, "example.com/b"));
}

TEST(UrlRtuTable, LineCases) {
    const std::string digest = Md5Hex("x");
    struct Case {
        const char* name;
        RtuRow row;
        Md5Key key;  // where the entry is expected
        std::string pairs;
        int reputation;
    };
    Md5Key x = KeyOf("x");
    const Case cases[] = {
        {"seven categories keep the first five",
         Rtu("x", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}), x,
         "(1,1)(2,2)(3,3)(4,4)(5,5)", 0},
        {"a later reputation replaces an earlier one",
         RawRtu(digest, {84 * 256 + 10, 84 * 256 + 60}), x, "", 60},
        {"category 0 takes a pair like any other", RawRtu(digest, {5, 1300}), x, "(0,5)(5,20)", 0},
        {"no numbers give an empty classification", RawRtu(digest, {}), x, "", 0},
        {"numbers are cut to 16 bits", RawRtu(digest, {65536 + 1300}), x, "(5,20)", 0},
        {"a long key token is read to its 32 digits", RawRtu(digest + "0123456789abcdef", {1300}),
         x, "(5,20)", 0},
        {"a short key token reads its missing half as 0", RawRtu("abc", {1300}), Md5Key{{0xabc, 0}},
         "(5,20)", 0},
        {"upper-case digits", RawRtu("ABCDEF0000000000FFFFFFFFFFFFFFFF", {1300}),
         Md5Key{{0xabcdef0000000000ULL, 0xffffffffffffffffULL}}, "(5,20)", 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.File("rtu");
        ASSERT_TRUE(WriteRtu(path, {c.row})) << c.name;
        UrlRtuTable table;
        ASSERT_TRUE(table.LoadFile(path, 1)) << c.name;
        UrlInfo info;
        ASSERT_TRUE(table.Find(c.key, &info)) << c.name;
        EXPECT_EQ(Pairs(info), c.pairs) << c.name;
        EXPECT_EQ(info.reputation, c.reputation) << c.name;
    }
}

TEST(UrlRtuTable, DuplicateKeyInOneFileKeepsTheFirstLineAndBlankLinesHoldNoRecord) {
    TempDir dir;
    std::string path = dir.File("rtu");
    ASSERT_TRUE(WriteRtu(path, {Rtu("x", {{3, 3}}), RawRtu("", {}), RawRtu("   ", {}),
                                Rtu("x", {{4, 4}}), Rtu("y", {{5, 5}})}));
    UrlRtuTable table;
    CapturedLog log;
    ASSERT_TRUE(table.LoadFile(path, 1));
    EXPECT_EQ(log.Count("Load RTU: Added 2 records"), 1u) << log.Text();
    UrlInfo info;
    ASSERT_TRUE(table.Find(KeyOf("x"), &info));
    EXPECT_EQ(Pairs(info), "(3,3)");
    EXPECT_FALSE(table.Find(Md5Key{{0, 0}}, &info));
}

// A later file corrects an earlier one: its entry of a key the table holds replaces that one.
TEST(UrlRtuTable, MergeTakesTheLaterFilesValueOfAKnownKey) {
    TempDir dir;
    UrlRtuTable table;
    ASSERT_TRUE(WriteRtu(dir.File("first"), {Rtu("x", {{3, 3}})}));
    ASSERT_TRUE(table.LoadFile(dir.File("first"), 1));
    ASSERT_TRUE(WriteRtu(dir.File("second"), {Rtu("x", {{4, 4}}), Rtu("y", {{5, 5}})}));
    CapturedLog log;
    ASSERT_TRUE(table.LoadFile(dir.File("second"), 2));
    EXPECT_EQ(log.Count("Load RTU: Added 2 records"), 1u);
    EXPECT_EQ(table.GetVersion(), 2);
    UrlInfo info;
    ASSERT_TRUE(table.Find(KeyOf("x"), &info));
    EXPECT_EQ(Pairs(info), "(4,4)");
    ASSERT_TRUE(table.Find(KeyOf("y"), &info));
    EXPECT_EQ(Pairs(info), "(5,5)");

    table.ResetVersion();
    EXPECT_EQ(table.GetVersion(), 0);
    EXPECT_TRUE(table.Find(KeyOf("x"), &info));
    table.Clear();
    EXPECT_FALSE(table.Find(KeyOf("x"), &info));
}

TEST(UrlRtuTable, AMissingFileFailsAndLeavesTheTable) {
    TempDir dir;
    UrlRtuTable table;
    ASSERT_TRUE(WriteRtu(dir.File("first"), {Rtu("x", {{3, 3}})}));
    ASSERT_TRUE(table.LoadFile(dir.File("first"), 4));
    CapturedLog log;
    EXPECT_FALSE(table.LoadFile(dir.File("missing"), 5));
    EXPECT_TRUE(log.Contains("Unable to open url cache file " + dir.File("missing") +
                             " for reading: No such file or directory"));
    EXPECT_EQ(table.GetVersion(), 4);
    UrlInfo info;
    EXPECT_TRUE(table.Find(KeyOf("x"), &info));
}

}  // namespace
}  // namespace Orvex
