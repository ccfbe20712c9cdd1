// The phishing cache: sized from "PhishingCacheSizeMBytes", the first answer kept, answers that
// do not fit a record, and lookups while no cache is set up.
#include <gtest/gtest.h>

#include <string>

#include "core/Configuration.h"
#include "phishing/PhishingCache.h"
#include "tests/engine/EngineFixture.h"

namespace OrvexTest {
namespace {

using Orvex::OrvexPhishing;
using Orvex::PhishingCache;
using Orvex::PhishingCacheEntry;

class PhishingCacheTest : public ::testing::Test {
  protected:
    void TearDown() override { PhishingCache::Instance().Shutdown(); }

    static void InitWith(uint16_t sizeMiB) {
        Orvex::ConfigData data = EngineConfig("127.0.0.1", 1);
        data.PhishingCacheSizeMBytes = sizeMiB;
        Orvex::Configuration::Instance().SetConfigParams(data);
        PhishingCache::Instance().Init();
    }
    static OrvexPhishing Record(const std::string& url) {
        OrvexPhishing record;
        record.url = url;
        return record;
    }
    // The cached score of a URL, -1 when none.
    static int32_t Cached(const std::string& url, std::string* target = nullptr) {
        int32_t score = 0;
        std::string text;
        if (!PhishingCache::Instance().Lookup(url, score, text)) return -1;
        if (target) *target = text;
        return score;
    }

    ScopedConfig m_config{Orvex::ConfigData()};
};

TEST_F(PhishingCacheTest, TheFirstAnswerStays) {
    InitWith(1);
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 40, "First"));
    EXPECT_FALSE(PhishingCache::Instance().Add(Record("a.com/x"), 90, "Second"));
    std::string target;
    EXPECT_EQ(Cached("a.com/x", &target), 40);
    EXPECT_EQ(target, "First");
    EXPECT_EQ(Cached("a.com/X"), -1) << "the path keeps its case";
    EXPECT_EQ(PhishingCache::Instance().RecordCount(), 1u);
}

TEST_F(PhishingCacheTest, ATargetLongerThanARecordIsNotCached) {
    InitWith(1);
    const std::string fits(PhishingCacheEntry::kTargetBytes - 1, 't');
    const std::string tooLong(PhishingCacheEntry::kTargetBytes, 't');
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 1, fits));
    EXPECT_FALSE(PhishingCache::Instance().Add(Record("b.com/y"), 1, tooLong));
    std::string target;
    EXPECT_EQ(Cached("a.com/x", &target), 1);
    EXPECT_EQ(target, fits);
    EXPECT_EQ(Cached("b.com/y"), -1);
}

TEST_F(PhishingCacheTest, ASizeOfZeroAndNoCacheSetUpStoreNothing) {
    // Before any Init, after Shutdown, and with size 0.
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 5, ""));
    EXPECT_EQ(Cached("a.com/x"), -1);
    InitWith(1);
    ASSERT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 5, ""));
    PhishingCache::Instance().Shutdown();
    EXPECT_EQ(Cached("a.com/x"), -1);
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 5, ""));
    InitWith(0);
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 5, ""));
    EXPECT_EQ(Cached("a.com/x"), -1);
    EXPECT_EQ(PhishingCache::Instance().RecordCount(), 0u);
}

TEST_F(PhishingCacheTest, BudgetsOf4GiBAndMoreDoNotWrap) {
    using Cache = Orvex::ResultCache<PhishingCacheEntry>;
    EXPECT_EQ(Cache::RecordCountFor(10),
              icache_calc_record_count(10ULL << 20, sizeof(PhishingCacheEntry)));
    EXPECT_GT(Cache::RecordCountFor(4096), Cache::RecordCountFor(4095));
    EXPECT_GT(Cache::RecordCountFor(65535), Cache::RecordCountFor(4096));
}

}  // namespace
}  // namespace OrvexTest
