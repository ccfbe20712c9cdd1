#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/UpdateName.h"
#include "tests/support/CapturedLog.h"

namespace Orvex {
namespace {

TEST(UpdateName, SafeAndUnsafeNames) {
    const struct {
        const char* name;
        std::string text;
        bool safe;
    } cases[] = {
        {"full database", "full_ovdb_5.100.db", true},
        {"patch part", "part_ovdb_5.101.db", true},
        {"blanks and shell characters are only characters", "a b;$(touch x)`id`'\"&|", true},
        {"a dot inside", "url.5.txt", true},
        {"empty", "", false},
        {"absolute", "/etc/passwd", false},
        {"a directory part", "rtu/url_5.txt", false},
        {"parent directory", "..", false},
        {"parent directory ahead", "../full_ovdb_5.100.db", false},
        {"two dots inside", "full_ovdb_5..1.db", true},
        {"dots at the end", "full_ovdb_5.1..", true},
        {"this directory", ".", false},
        {"a dot directory ahead", "./full_ovdb_5.100.db", false},
        {"parent directory behind", "full_ovdb/..", false},
        {"an option to the patch program", "-rf", false},
        {"a newline", "full\nname", false},
        {"a control character", std::string("full\x01name"), false},
        {"delete", std::string("full\x7fname"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrvexTest::CapturedLog log(1);
        EXPECT_EQ(c.safe, UpdateName::IsSafe(c.text, "test file"));
        EXPECT_EQ(!c.safe, log.Contains("Refusing test file")) << log.Text();
    }
}

TEST(UpdateName, TheLogLineShowsControlCharactersEscaped) {
    OrvexTest::CapturedLog log(1);
    EXPECT_FALSE(UpdateName::IsSafe("bad\nline\x1b", "URL RTU file"));
    EXPECT_TRUE(log.Contains("Refusing URL RTU file \"bad\\x0aline\\x1b\"")) << log.Text();
    EXPECT_EQ(1u, log.Count("\n")) << "one line";
}

TEST(UpdateName, AllSafeStopsAtTheFirstUnsafeItem) {
    std::vector<UpdateData> items(3);
    items[0].name = "a";
    items[1].name = "b";
    items[2].name = "c";
    EXPECT_TRUE(UpdateName::AllSafe(items, "file"));
    EXPECT_TRUE(UpdateName::AllSafe({}, "file"));
    items[1].name = "";
    items[2].name = "/x";
    OrvexTest::CapturedLog log(1);
    EXPECT_FALSE(UpdateName::AllSafe(items, "file"));
    EXPECT_EQ(1u, log.Count("Refusing"));
}

}  // namespace
}  // namespace Orvex
