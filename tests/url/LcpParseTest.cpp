#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvex/UrlToMd5.h"
#include "tests/url/UrlTestSupport.h"
#include "url/LcpParse.h"
#include "url/URL.h"

namespace Orvex {
namespace {

std::vector<std::string> Candidates(const char* text, int32_t limit, unsigned* countOut = nullptr) {
    unsigned count = 99;
    LcpParse lcp(text, limit, count);
    if (countOut != nullptr) *countOut = count;
    std::vector<std::string> out;
    char buffer[LcpParse::kLcpBufferBytes];
    while (lcp.GetLcp(buffer)) out.push_back(buffer);
    EXPECT_EQ(out.size(), count) << text;
    return out;
}

struct LcpCase {
    const char* name;
    const char* text;
    int32_t limit;
    std::vector<std::string> expected;
};

const char kWorked[] = "a.b.example.com/x/y/z.html";

class LcpParseTest : public SuffixRulesTest {};

TEST_F(LcpParseTest, Table) {
    const LcpCase cases[] = {
        {"worked example, limit 10",
         kWorked,
         10,
         {"a.b.example.com/x/y/z.html", "a.b.example.com/x/y", "a.b.example.com/x",
          "a.b.example.com", "b.example.com", "example.com"}},
        {"worked example, limit 4",
         kWorked,
         4,
         {"a.b.example.com/x/y/z.html", "a.b.example.com/x", "a.b.example.com", "b.example.com",
          "example.com"}},
        {"worked example, limit 5",
         kWorked,
         5,
         {"a.b.example.com/x/y/z.html", "a.b.example.com/x/y", "a.b.example.com/x",
          "a.b.example.com", "b.example.com", "example.com"}},
        {"worked example, limit 3",
         kWorked,
         3,
         {"a.b.example.com", "b.example.com", "example.com"}},
        {"worked example, limit 2",
         kWorked,
         2,
         {"a.b.example.com", "b.example.com", "example.com"}},
        {"worked example, limit 0",
         kWorked,
         0,
         {"a.b.example.com", "b.example.com", "example.com"}},
        {"worked example, negative limit",
         kWorked,
         -5,
         {"a.b.example.com", "b.example.com", "example.com"}},
        {"registrable domain only", "example.com", 10, {"example.com"}},
        {"registrable domain only, limit 0", "example.com/a", 0, {"example.com"}},
        {"one path level", "example.com/a", 10, {"example.com/a", "example.com"}},
        {"trailing slash repeats a candidate",
         "example.com/a/",
         10,
         {"example.com/a", "example.com/a", "example.com"}},
        {"address as host", "10.1.2.3/p", 10, {"10.1.2.3/p", "10.1.2.3"}},
        {"address without path", "10.1.2.3", 10, {"10.1.2.3"}},
        {"host is a suffix", "co.uk/x", 10, {"co.uk/x", "co.uk"}},
        {"no dot", "localhost/x", 10, {}},
        {"no rule", "host.invalidtld/x", 10, {}},
        {"dot only in the path", "localhost/a.html", 10, {}},
        {"under a wildcard rule",
         "a.b.test.ck/p",
         10,
         {"a.b.test.ck/p", "a.b.test.ck", "b.test.ck"}},
        {"exception rule", "a.www.ck", 10, {"a.www.ck", "www.ck"}},
        {"www kept by the caller",
         "www.example.com/p/q",
         10,
         {"www.example.com/p/q", "www.example.com/p", "www.example.com", "example.com"}},
    };
    for (const LcpCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Candidates(c.text, c.limit), c.expected);
    }
}

// The text a lookup builds its prefixes from is the parser's normalised form.
TEST_F(LcpParseTest, FromAParsedUrl) {
    URL url("HTTP://user@WWW.Example.CO.UK:8080/Dir/Page.html?x=1#top");
    ASSERT_TRUE(url.IsValid());
    std::string text;
    url.GetHostAndPath(text);
    EXPECT_EQ(Candidates(text.c_str(), 10),
              (std::vector<std::string>{"example.co.uk/Dir/Page.html", "example.co.uk/Dir",
                                        "example.co.uk"}));
}

TEST_F(LcpParseTest, TwentyLabelsStopAtTheWalkCap) {
    std::string host;
    for (int i = 1; i <= 20; ++i) host += "l" + std::to_string(i) + ".";
    host += "example.com";
    const std::string text = host + "/p/q";
    const std::vector<std::string> got = Candidates(text.c_str(), 30);
    ASSERT_EQ(got.size(), 19u);
    EXPECT_EQ(got.front(), host);  // no path candidate
    EXPECT_EQ(got[1], host.substr(host.find("l4.")));
    EXPECT_EQ(got.back(), "example.com");
}

TEST_F(LcpParseTest, PathWalkStopsAtTheCap) {
    std::string text = "example.com";
    for (int i = 0; i < 30; ++i) text += "/d" + std::to_string(i);
    const std::vector<std::string> got = Candidates(text.c_str(), 1000);
    ASSERT_EQ(got.size(), 19u);  // 1 host + 17 walked prefixes + the whole text
    EXPECT_EQ(got.front(), text);
    EXPECT_EQ(got[1], "example.com/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16");
    EXPECT_EQ(got.back(), "example.com");
}

TEST_F(LcpParseTest, HostOf256CharactersHasNoCandidate) {
    const std::string host255 = std::string(255 - strlen(".example.com"), 'h') + ".example.com";
    ASSERT_EQ(host255.size(), 255u);
    unsigned count = 0;
    EXPECT_EQ(Candidates((host255 + "/x").c_str(), 10, &count).size(), 3u);

    const std::string host256 = "h" + host255;
    EXPECT_TRUE(Candidates((host256 + "/x").c_str(), 10).empty());
    EXPECT_TRUE(Candidates(host256.c_str(), 10).empty());
    // The same holds for a host that merely starts like an address.
    const std::string address = "10.1.2.3" + std::string(300, 'x') + "/p";
    EXPECT_TRUE(Candidates(address.c_str(), 10).empty());
}

TEST_F(LcpParseTest, OverlongCandidateIsCutToTheBuffer) {
    const std::string text = "example.com/" + std::string(2300, 'p');
    unsigned count = 0;
    LcpParse lcp(text.c_str(), 10, count);
    ASSERT_EQ(count, 2u);
    char buffer[LcpParse::kLcpBufferBytes + 16];
    memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(lcp.GetLcp(buffer));
    EXPECT_EQ(std::string(buffer), text.substr(0, LcpParse::kLcpBufferBytes - 1));
    EXPECT_EQ(buffer[LcpParse::kLcpBufferBytes], 'x');
}

TEST_F(LcpParseTest, ResetHandsOutAgainFromTheLongest) {
    unsigned count = 0;
    LcpParse lcp(kWorked, 10, count);
    char buffer[LcpParse::kLcpBufferBytes];
    ASSERT_TRUE(lcp.GetLcp(buffer));
    ASSERT_TRUE(lcp.GetLcp(buffer));
    lcp.Reset();
    ASSERT_TRUE(lcp.GetLcp(buffer));
    EXPECT_STREQ(buffer, kWorked);
}

TEST_F(LcpParseTest, AuthAndTld1) {
    unsigned count = 0;
    char auth[LcpParse::kHostBufferBytes];
    char tld1[LcpParse::kHostBufferBytes];
    LcpParse lcp(kWorked, 10, count);
    lcp.GetAuth(auth);
    lcp.GetTld1(tld1);
    EXPECT_STREQ(auth, "a.b.example.com");
    EXPECT_STREQ(tld1, "example.com");

    LcpParse whole("example.com/a", 10, count);
    whole.GetAuth(auth);
    EXPECT_STREQ(auth, "example.com");

    LcpParse none("localhost/x", 10, count);
    none.GetAuth(auth);
    none.GetTld1(tld1);
    EXPECT_STREQ(auth, "");
    EXPECT_STREQ(tld1, "");
}

TEST(LcpLimit, ComparesSigned) {
    EXPECT_TRUE(LcpLimitReached(0, 0, 0));
    EXPECT_TRUE(LcpLimitReached(0, 0, -1));
    EXPECT_FALSE(LcpLimitReached(1, 0, 2));
    EXPECT_TRUE(LcpLimitReached(1, 1, 2));
    EXPECT_TRUE(LcpLimitReached(10, 8, 1000));
    EXPECT_FALSE(LcpLimitReached(10, 7, 1000));
}

TEST(UrlToMd5, DigestOfTheTextBytes) {
    char out[33];
    memset(out, 'x', sizeof out);
    UrlToMd5("example.com/a", out);
    EXPECT_STREQ(out, "074d4098c1405162000ee5d9c79a00b2");
    UrlToMd5("", out);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
    UrlToMd5(nullptr, out);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
    UrlToMd5("abc", nullptr);
}

}  // namespace
}  // namespace Orvex
