// Reading database files: the header, category lines and data lines.
#include <gtest/gtest.h>

#include <string>

#include "ip/IpDbFile.h"
#include "tests/ip/IpDbTestSupport.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

// Checks the readers of the database file format: the header with version and type, the category
// names, and the data lines that become list records. Header tests write a file to disk, while the
// other readers are handed single lines. Category names land in the database reached through Db(),
// data lines in the list passed in. A refused data line adds no record and logs one message, so
// tests check both the list and the captured log.
class IpDbFileTest : public IpDbTestBase {};

TEST_F(IpDbFileTest, HeaderTable) {
    // With its brackets this is 1,502 characters, so a second piece of 479 remains; it starts with
    // x and is taken for a data line ahead of the type.
    const std::string longBracketLine = "[" + std::string(1500, 'x') + "]";
    struct Case {
        const char* name;
        std::string text;
        bool complete;
        int32_t major, minor, type;
        const char* logged;
    } cases[] = {
        {"all three",
         "[base_major_version=3]\n[base_minor_version=7]\n[Threat_Type=5]\n1\t32\t1\t0\n", true, 3,
         7, 5, ""},
        {"other bracket lines are skipped", "[comment]\n[base_minor_version=2]\n[Threat_Type=1]\n",
         true, 0, 2, 1, ""},
        {"only a type line is version 0.0", "[Threat_Type=12]\n", true, 0, 0, 12, ""},
        {"a data line first", "167772160\t8\t1\t0\n[Threat_Type=1]\n", false, 0, 0, 0,
         "has invalid format"},
        {"no type line", "[base_major_version=3]\n[base_minor_version=7]\n", false, 0, 0, 0, ""},
        {"empty file", "", false, 0, 0, 0, ""},
        {"value with sign and blanks", "[base_major_version= -4]\n[Threat_Type=+6]\n", true, -4, 0,
         6, ""},
        {"value that is not a number", "[base_major_version=abc]\n[Threat_Type=2]\n", true, 0, 0, 2,
         ""},
        {"key without = or ]", "[base_major_version\n[Threat_Type=2\n", true, 0, 0, 0, ""},
        // Read in pieces of 1,023 characters: the rest of a long line has no "[".
        {"a line over 1,023 characters", longBracketLine + "\n[Threat_Type=2]\n", false, 0, 0, 0,
         "has invalid format"},
    };
    for (const Case& c : cases) {
        std::string path = m_dir.Write("tq_ip_case", c.text);
        // None of the texts contains 99, so it shows that a failed read leaves the caller's values
        // alone. When a type line is present, numbers that are missing or unreadable come back as
        // 0.
        int32_t major = 99, minor = 99, type = 99;
        CapturedLog log(1);
        EXPECT_EQ(Orvex::ReadFileHeader(path, major, minor, type), c.complete) << c.name;
        if (c.complete) {
            EXPECT_EQ(major, c.major) << c.name;
            EXPECT_EQ(minor, c.minor) << c.name;
            EXPECT_EQ(type, c.type) << c.name;
        } else {
            EXPECT_EQ(major, 99) << c.name;
            EXPECT_EQ(type, 99) << c.name;
        }
        // An empty text means that the log is not checked, not that nothing was logged.
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": " << log.Text();
        }
    }
    int32_t major = 0, minor = 0, type = 0;
    CapturedLog log(1);
    EXPECT_FALSE(Orvex::ReadFileHeader(m_dir.File("missing"), major, minor, type));
    EXPECT_TRUE(log.Contains("Unable to open file")) << log.Text();
}

// An empty number counts as id 0, while a line without the equals sign or the closing bracket
// names nothing.
TEST_F(IpDbFileTest, CategoryLines) {
    char name[32];
    Orvex::ReadCategoryLine("[threat_7=Botnet]\n");
    Orvex::ReadCategoryLine("[threat_=Zero]\n");
    Orvex::ReadCategoryLine("[threat_3=NoClose\n");
    Orvex::ReadCategoryLine("[threat_4]\n");
    Orvex::ReadCategoryLine("[threat_99999999999999999999=Huge]\n");
    Orvex::ReadCategoryLine("[threat_32=Beyond]\n");
    ASSERT_TRUE(Db().GetIpCategory(7, name, sizeof(name)));
    EXPECT_STREQ(name, "Botnet");
    ASSERT_TRUE(Db().GetIpCategory(0, name, sizeof(name)));
    EXPECT_STREQ(name, "Zero");
    EXPECT_FALSE(Db().GetIpCategory(3, name, sizeof(name)));
    EXPECT_FALSE(Db().GetIpCategory(4, name, sizeof(name)));
    // Ids 0 and 7 are named and the count is 8, that is 7 + 1, so neither 32 nor the huge number
    // raised it.
    EXPECT_EQ(Db().ThreatMaskCount(false), 8);
}

// Blanks separate fields as well as tabs, and text after the fourth field is ignored. Too few
// fields or a prefix outside 0 to 32 refuse the line. The reputation is cut to 8 bits: 300 is
// stored as 44.
TEST_F(IpDbFileTest, DataLines) {
    auto list = std::make_shared<Orvex::IpClassificationList>();
    CapturedLog log(1);
    Orvex::ReadIpLine("167772160\t8\t5\t300\n", list, false);
    Orvex::ReadIpLine("167772161 32 1 2 trailing\n", list, false);
    Orvex::ReadIpLine("\n", list, false);
    Orvex::ReadIpLine("1\t2\t3\n", list, false);
    Orvex::ReadIpLine("1\t33\t3\t0\n", list, false);
    Orvex::ReadIpLine("1\t-1\t3\t0\n", list, false);
    EXPECT_EQ(log.Count("Invalid ip line format"), 4u) << log.Text();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], Orvex::IpClassification(167772160, 8, 5, 300 & 0xff));
    EXPECT_EQ((*list)[1], Orvex::IpClassification(167772161, 32, 1, 2));
}

// The data line reader takes exactly what sscanf's "%u\t%d\t%u\t%u" takes, with the same
// values: odd white space, signs, numbers too large, fields cut short.
TEST_F(IpDbFileTest, DataLinesReadAsTheirFormatReadsThem) {
    const char* const lines[] = {
        "167772160\t8\t5\t300\n",
        "  7\t\t24 \t 3\t1\n",
        "+9\t+16\t+2\t+4\n",
        "4294967295\t32\t1\t1\n",
        "4294967296\t32\t1\t1\n",
        "-1\t32\t-2\t-3\n",
        "99999999999999999999\t32\t1\t1\n",
        "5\t0\t4294967295\t255",
        "5\t3x\t4\t1\n",
        "5\t8\t4\n",
        "5\t8\t4\t\n",
        "5\t8\t\n\t4\t1",
        "5,8,4,1\n",
        "x5\t8\t4\t1\n",
        "5\t-\t4\t1\n",
        "5\t8\t4\t1 trailing\n",
        "",
        "5\t8\t4\t0x10\n",
        "5\t99999999999\t4\t1\n",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(::testing::PrintToString(std::string(line)));
        unsigned int ip = 0;
        int prefix = 0;
        unsigned int mask = 0;
        unsigned int reputation = 0;
        // sscanf itself gives the expected values, so numbers too large for a field follow the C
        // library in use. All four fields must convert: a prefix of 3x stops the line after two,
        // while 0x10 as the last field passes and reads as 0.
        const bool expected =
            sscanf(line, "%u\t%d\t%u\t%u", &ip, &prefix, &mask, &reputation) == 4 && prefix >= 0 &&
            prefix <= 32;
        auto list = std::make_shared<Orvex::IpClassificationList>();
        CapturedLog log(1);
        Orvex::ReadIpLine(line, list, false);
        ASSERT_EQ(expected ? 1u : 0u, list->size()) << log.Text();
        EXPECT_EQ(expected ? 0u : 1u, log.Count("Invalid ip line format"));
        if (expected) {
            // A minus sign wraps around: a reputation of -3 converts to 4294967293, whose low 8
            // bits are 253.
            EXPECT_EQ((*list)[0], Orvex::IpClassification(ip, static_cast<uint8_t>(prefix), mask,
                                                          static_cast<uint8_t>(reputation)));
        }
    }
}

// A later file's line is kept beside the earlier file's block that holds it (logged when the
// blocks differ); uniting the layers then answers each address with both files' blocks.
TEST_F(IpDbFileTest, MergedLinesKeepTheirBlockBesideTheOneThatHoldsThem) {
    Orvex::ClassificationList list =
        ListOf({IpRow("10.0.0.0/8", 1, 10), IpRow("10.1.2.0/24", 1, 11)});
    CapturedLog log(2);
    // Same address, same block: no warning.
    Orvex::ReadIpLine((std::to_string(IpOf("10.1.2.0")) + "\t24\t4\t99\n").c_str(), list, true, 3);
    // A /32 inside the /24: warned, kept.
    Orvex::ReadIpLine((std::to_string(IpOf("10.1.2.3")) + "\t32\t8\t99\n").c_str(), list, true, 3);
    // Outside every block.
    Orvex::ReadIpLine((std::to_string(IpOf("192.0.2.1")) + "\t32\t2\t5\n").c_str(), list, true, 3);
    EXPECT_EQ(log.Count("ReadIpLine: cache"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("ReadIpLine: cache 167838208/24:1 != 167838211/32:8")) << log.Text();
    EXPECT_EQ(list->size(), 4u) << "the line of 10.1.2.0/24 waits beside its block";
    list->UniteLayers();
    ASSERT_EQ(list->size(), 4u) << "the two lines of 10.1.2.0/24 are one record";
    // Use it only for addresses the list holds, since npos from Find is no index.
    auto at = [&](const char* dotted) { return (*list)[list->Find(IpOf(dotted))]; };
    // The masks join to 5 but the reputations do not: for a block in both files the earlier file's
    // 11 stays.
    EXPECT_EQ(at("10.1.2.0"), Orvex::IpClassification(IpOf("10.1.2.0"), 24, 1 | 4, 11));
    EXPECT_EQ(at("10.1.2.200"), Orvex::IpClassification(IpOf("10.1.2.0"), 24, 1 | 4, 11));
    // Of the later file's two blocks there, its most specific answers.
    EXPECT_EQ(at("10.1.2.3"), Orvex::IpClassification(IpOf("10.1.2.3"), 32, 1 | 8, 99));
    EXPECT_EQ(at("10.200.0.1").threatMask, 1u);
    EXPECT_EQ(at("192.0.2.1"), Orvex::IpClassification(IpOf("192.0.2.1"), 32, 2, 5));
}

}  // namespace
}  // namespace OrvexTest
