/*
 * Runs the urldb_fixture program and loads what it writes with the library's UrlDb and
 * UrlRtuTable. The same rows are written first as a full database, then as an RTU file. Lookups go
 * by MD5 key, so an entry is found only if program and library derive the same key from the text;
 * the last test compares the two key functions directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "orvex/Md5.h"
#include "tests/support/FixtureProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "url/UrlDb.h"
#include "url/UrlRtuTable.h"

namespace OrvexTest {
namespace {

const std::string kProgram = std::string(ORVEX_BINARY_DIR) + "/tests/support/urldb_fixture";

// Uses the library's own hashing, so expected keys do not depend on the fixture's code.
Orvex::Md5Key KeyOf(const std::string& text) {
    Orvex::Md5Key key;
    Orvex::md5_strtokey(text.data(), text.size(), &key);
    return key;
}

// Runs the program with the rows on its standard input; its exit status.
int RunFixture(const std::string& arguments, const std::string& rows) {
    return RunFixtureProgram(kProgram, arguments, rows);
}

// The library's loaders read what the program writes; the fixture's own MD5 keys match the
// library's.
TEST(UrlDbFixtureProgram, WritesDatabasesAndRtuFilesTheLoadersRead) {
    if (!FileExists(kProgram)) GTEST_SKIP() << "urldb_fixture is not built";
    TempDir dir;
    // Columns are URL, category:confidence pairs, reputation and flags. The second row leaves the
    // reputation empty and omits the flags, so short rows are covered too.
    const std::string rows = "example.com\t5:18,10:64\t50\ta1cat\nexample.com/x\t3:5\t\n";
    ASSERT_EQ(RunFixture("--out " + dir.File("full_ovdb_3.7") + " --category 5:Shopping", rows), 0);
    Orvex::UrlDb db;
    ASSERT_TRUE(db.Load(dir.File("full_ovdb_3.7")));
    EXPECT_EQ(db.GetCount(), 2u);
    // One --category option gives two entries, and the named one is at index 1.
    ASSERT_EQ(db.GetCategories().size(), 2u);
    EXPECT_EQ(db.GetCategories()[1].name, "Shopping");
    Orvex::UrlInfo info;
    ASSERT_TRUE(db.Find(KeyOf("example.com"), &info));
    // The pairs keep their order from the row: 5:18 comes first, 10:64 second.
    EXPECT_EQ(info.cats[0].catid, 5);
    EXPECT_EQ(info.cats[1].conf, 64);
    EXPECT_EQ(info.reputation, 50);
    EXPECT_EQ(info.flags, Orvex::kUrlInfoA1Cat);

    ASSERT_EQ(RunFixture("--rtu --out " + dir.File("rtu"), rows), 0);
    Orvex::UrlRtuTable table;
    ASSERT_TRUE(table.LoadFile(dir.File("rtu"), 1));
    // This overwrites info from the database lookup, so the values checked next come from the RTU
    // table.
    ASSERT_TRUE(table.Find(KeyOf("example.com/x"), &info));
    EXPECT_EQ(info.cats[0].catid, 3);
    EXPECT_EQ(info.cats[0].conf, 5);

    EXPECT_NE(RunFixture("--bogus", ""), 0);
}

TEST(UrlDbFixture, KeysAreTheLibrarysKeys) {
    for (const char* text : {"", "abc", "example.com/a"}) {
        FixtureKey key = FixtureKeyOf(text);
        Orvex::Md5Key expected = KeyOf(text);
        EXPECT_EQ(key.word0, expected.word[0]) << text;
        EXPECT_EQ(key.word1, expected.word[1]) << text;
    }
}

}  // namespace
}  // namespace OrvexTest
