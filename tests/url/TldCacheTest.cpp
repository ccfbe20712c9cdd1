#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/url/UrlTestSupport.h"
#include "url/PublicSuffixListFile.h"
#include "url/PublicSuffixTables.h"
#include "url/TldCache.h"

namespace Orvex {
namespace {

class TldCacheTest : public SuffixRulesTest {
  protected:
    const TldCache& tlds = TldCache::Instance();

    std::string PlusOne(const char* name) const {
        const char* domain = tlds.TldPlusOne(name);
        return domain != nullptr ? domain : "(null)";
    }
};

struct PlusOneCase {
    const char* name;
    const char* expected;  // null: no registrable domain
};

// "ck" has only a wildcard rule and "www.ck" an exception rule: the w and e.w of the rules.
const PlusOneCase kPlusOneCases[] = {
    {"a.b.example.com", "example.com"},
    {"example.com", "example.com"},
    {"www.co.uk", "www.co.uk"},
    {"a.b.example.co.uk", "example.co.uk"},
    {"com", nullptr},
    {"co.uk", "co.uk"},
    {"example.invalidtld", nullptr},
    {"test.ck", nullptr},
    {"y.test.ck", "y.test.ck"},
    {"www.ck", "www.ck"},
    {"a.www.ck", "www.ck"},
    {"www.www.ck", "www.ck"},
    {"ck", nullptr},
    {"", nullptr},
    {".", nullptr},
    {"example.com.", nullptr},
};

TEST_F(TldCacheTest, TldPlusOne) {
    for (const PlusOneCase& c : kPlusOneCases) {
        SCOPED_TRACE(c.name);
        const char* domain = tlds.TldPlusOne(c.name);
        if (c.expected == nullptr) {
            EXPECT_EQ(domain, nullptr) << domain;
        } else {
            ASSERT_NE(domain, nullptr);
            EXPECT_STREQ(domain, c.expected);
            // A position within the name, not a copy.
            EXPECT_EQ(domain, c.name + strlen(c.name) - strlen(c.expected));
        }
    }
    EXPECT_EQ(tlds.TldPlusOne(nullptr), nullptr);
}

TEST_F(TldCacheTest, IsTld) {
    const struct {
        const char* name;
        bool suffix;
    } cases[] = {
        {"com", true},         {"co.uk", true},         {"test.ck", true},
        {"www.ck", false},     {"example.com", false},  {"ck", false},
        {"xn--fiqs8s", true},  {"xn--55qx5d.cn", true}, {"", false},
        {"invalidtld", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tlds.IsTld(c.name), c.suffix) << c.name;
    EXPECT_FALSE(tlds.IsTld(nullptr));
}

struct VectorCase {
    const char* input;
    const char* registrable;  // the list maintainers' expected result, null for none
};

// The list maintainers' checkPublicSuffix vectors on which this library agrees.
const VectorCase kAgreedVectors[] = {
    {"COM", nullptr},
    {".example", nullptr},
    {".example.example", nullptr},
    {"example", nullptr},
    {"biz", nullptr},
    {"domain.biz", "domain.biz"},
    {"b.domain.biz", "domain.biz"},
    {"a.b.domain.biz", "domain.biz"},
    {"com", nullptr},
    {"example.com", "example.com"},
    {"b.example.com", "example.com"},
    {"a.b.example.com", "example.com"},
    {"example.uk.com", "example.uk.com"},
    {"b.example.uk.com", "example.uk.com"},
    {"a.b.example.uk.com", "example.uk.com"},
    {"test.ac", "test.ac"},
    {"mm", nullptr},
    {"c.mm", nullptr},
    {"b.c.mm", "b.c.mm"},
    {"a.b.c.mm", "b.c.mm"},
    {"jp", nullptr},
    {"test.jp", "test.jp"},
    {"www.test.jp", "test.jp"},
    {"test.ac.jp", "test.ac.jp"},
    {"www.test.ac.jp", "test.ac.jp"},
    {"test.kyoto.jp", "test.kyoto.jp"},
    {"b.ide.kyoto.jp", "b.ide.kyoto.jp"},
    {"a.b.ide.kyoto.jp", "b.ide.kyoto.jp"},
    {"b.c.kobe.jp", "b.c.kobe.jp"},
    {"a.b.c.kobe.jp", "b.c.kobe.jp"},
    {"city.kobe.jp", "city.kobe.jp"},
    {"www.city.kobe.jp", "city.kobe.jp"},
    {"ck", nullptr},
    {"test.ck", nullptr},
    {"b.test.ck", "b.test.ck"},
    {"a.b.test.ck", "b.test.ck"},
    {"www.ck", "www.ck"},
    {"www.www.ck", "www.ck"},
    {"us", nullptr},
    {"test.us", "test.us"},
    {"www.test.us", "test.us"},
    {"test.ak.us", "test.ak.us"},
    {"www.test.ak.us", "test.ak.us"},
    {"test.k12.ak.us", "test.k12.ak.us"},
    {"www.test.k12.ak.us", "test.k12.ak.us"},
    {"\xE9\xA3\x9F\xE7\x8B\xAE.com.cn", "\xE9\xA3\x9F\xE7\x8B\xAE.com.cn"},
    {"xn--85x722f.com.cn", "xn--85x722f.com.cn"},
    {"xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
    {"www.xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
    {"shishi.xn--55qx5d.cn", "shishi.xn--55qx5d.cn"},
    {"xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
    {"www.xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
    {"shishi.xn--fiqs8s", "shishi.xn--fiqs8s"},
    {"xn--fiqs8s", nullptr},
};

TEST_F(TldCacheTest, AgreesWithListVectors) {
    for (const VectorCase& c : kAgreedVectors) {
        EXPECT_EQ(PlusOne(c.input), c.registrable ? c.registrable : "(null)") << c.input;
    }
}

struct DifferingCase {
    const char* why;
    const char* input;
    const char* listResult;  // what the list maintainers expect
    const char* ours;        // what TldPlusOne gives
};

// Where the vectors assume more than this library does: callers lower-case names and strip
// dots first, there is no implicit rule for an unlisted top-level domain, a suffix of two or
// more labels is its own registrable domain when its remainder is a suffix, and rules are
// matched only in their "xn--" form.
const DifferingCase kDifferingVectors[] = {
    {"mixed case", "example.COM", "example.com", "(null)"},
    {"mixed case", "WwW.example.COM", "example.com", "(null)"},
    {"leading dot", ".com", "(null)", ".com"},
    {"leading dot", ".example.com", "(null)", "example.com"},
    {"unlisted top-level domain", "example.example", "example.example", "(null)"},
    {"unlisted top-level domain", "b.example.example", "example.example", "(null)"},
    {"unlisted top-level domain", "a.b.example.example", "example.example", "(null)"},
    {"input is a suffix", "uk.com", "(null)", "uk.com"},
    {"input is a suffix", "ac.jp", "(null)", "ac.jp"},
    {"input is a suffix", "kyoto.jp", "(null)", "kyoto.jp"},
    {"input is a suffix", "ide.kyoto.jp", "(null)", "ide.kyoto.jp"},
    {"input is a suffix", "ak.us", "(null)", "ak.us"},
    {"input is a suffix", "k12.ak.us", "(null)", "k12.ak.us"},
    {"input is a suffix", "xn--55qx5d.cn", "(null)", "xn--55qx5d.cn"},
    // kobe.jp has only a wildcard rule, but its remainder jp is a suffix.
    {"input is a suffix", "c.kobe.jp", "(null)", "kobe.jp"},
    {"unicode rule", "\xE9\xA3\x9F\xE7\x8B\xAE.\xE5\x85\xAC\xE5\x8F\xB8.cn",
     "\xE9\xA3\x9F\xE7\x8B\xAE.\xE5\x85\xAC\xE5\x8F\xB8.cn", "\xE5\x85\xAC\xE5\x8F\xB8.cn"},
    {"unicode rule", "\xE9\xA3\x9F\xE7\x8B\xAE.\xE4\xB8\xAD\xE5\x9B\xBD",
     "\xE9\xA3\x9F\xE7\x8B\xAE.\xE4\xB8\xAD\xE5\x9B\xBD", "(null)"},
};

TEST_F(TldCacheTest, DiffersFromListVectorsByDesign) {
    for (const DifferingCase& c : kDifferingVectors) {
        EXPECT_EQ(PlusOne(c.input), c.ours) << c.why << ": " << c.input;
        EXPECT_NE(std::string(c.ours), c.listResult) << c.input;
    }
}

TEST_F(TldCacheTest, LoadSuffixListIgnoresPathAndReloads) {
    TldCache& cache = TldCache::Instance();
    for (const char* path : {"", "/nonexistent/effective_tld_names.dat", "/etc/passwd"}) {
        EXPECT_TRUE(cache.LoadSuffixList(path));
        EXPECT_EQ(cache.NormalRuleCount(), kSuffixNormalRuleCount);
        EXPECT_EQ(cache.WildcardRuleCount(), kSuffixWildcardRuleCount);
        EXPECT_EQ(cache.ExceptionRuleCount(), kSuffixExceptionRuleCount);
    }
    EXPECT_TRUE(cache.LoadSuffixList(nullptr));
    EXPECT_STREQ(cache.TldPlusOne("a.example.co.uk"), "example.co.uk");
}

TEST_F(TldCacheTest, ClearEmptiesTheRules) {
    TldCache& cache = TldCache::Instance();
    cache.Clear();
    EXPECT_EQ(cache.NormalRuleCount(), 0u);
    EXPECT_EQ(cache.TldPlusOne("a.example.com"), nullptr);
    cache.LoadStatic();
    EXPECT_STREQ(cache.TldPlusOne("a.example.com"), "example.com");
}

// The tables hold what the list file holds, counted here the simple way: every first word of a
// line that is not a comment, sorted into the three kinds by its first characters.
TEST(PublicSuffixTables, CountsMatchTheListFile) {
    std::ifstream list(ORVEX_PUBLIC_SUFFIX_FILE);
    ASSERT_TRUE(list) << ORVEX_PUBLIC_SUFFIX_FILE;
    size_t normal = 0, wildcard = 0, exception = 0;
    std::string line;
    while (std::getline(list, line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line.compare(start, 2, "//") == 0) continue;
        if (line.compare(start, 2, "*.") == 0) {
            ++wildcard;
        } else if (line[start] == '!') {
            ++exception;
        } else {
            ++normal;
        }
    }
    EXPECT_EQ(kSuffixNormalRuleCount, normal);
    EXPECT_EQ(kSuffixWildcardRuleCount, wildcard);
    EXPECT_EQ(kSuffixExceptionRuleCount, exception);
}

TEST(PublicSuffixTables, SortedAsciiAndNullTerminated) {
    const struct {
        const char* const* rules;
        size_t count;
    } tables[] = {{kSuffixNormalRules, kSuffixNormalRuleCount},
                  {kSuffixWildcardRules, kSuffixWildcardRuleCount},
                  {kSuffixExceptionRules, kSuffixExceptionRuleCount}};
    for (const auto& table : tables) {
        ASSERT_GT(table.count, 0u);
        EXPECT_EQ(table.rules[table.count], nullptr);
        for (size_t i = 0; i < table.count; ++i) {
            const char* rule = table.rules[i];
            ASSERT_NE(rule, nullptr);
            ASSERT_GT(strlen(rule), 0u);
            for (const char* p = rule; *p; ++p) {
                const bool ok = (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
                                *p == '.' || *p == '_';
                ASSERT_TRUE(ok) << rule;
            }
            if (i > 0) {
                EXPECT_LT(strcmp(table.rules[i - 1], rule), 0) << rule;
            }
        }
    }
}

}  // namespace
}  // namespace Orvex
