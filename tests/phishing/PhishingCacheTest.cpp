// The phishing cache: sized from "PhishingCacheSizeMBytes", the first answer kept until it
// expires, targets kept whole up to their limit, and lookups while no cache is set up.
#include <gtest/gtest.h>

#include <string>

#include "core/Configuration.h"
#include "engine/ResultCache.h"
#include "phishing/PhishingCache.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/IcacheAging.h"

namespace Orvex {

struct PhishingCacheProbe {
    static icache* Cache() { return PhishingCache::Instance().m_cache; }
    static void ExpireAll() {
        ScopedLock lock(&PhishingCache::Instance().m_lock);
        OrvexTest::ExpireAllRecords(PhishingCache::Instance().m_cache);
    }
};

}  // namespace Orvex

namespace OrvexTest {
namespace {

using Orvex::OrvexPhishing;
using Orvex::PhishingCache;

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

TEST_F(PhishingCacheTest, TargetsAreCachedWholeUpToTheirLimit) {
    InitWith(1);
    const std::string fits(PhishingCache::kMaxTargetChars, 't');
    const std::string tooLong(PhishingCache::kMaxTargetChars + 1, 't');
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 1, "Bank"));
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("b.com/y"), 2, fits));
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("c.com/z"), 3, ""));
    EXPECT_FALSE(PhishingCache::Instance().Add(Record("d.com/w"), 4, tooLong));
    std::string target;
    EXPECT_EQ(Cached("a.com/x", &target), 1);
    EXPECT_EQ(target, "Bank");
    EXPECT_EQ(Cached("b.com/y", &target), 2);
    EXPECT_EQ(target, fits);
    EXPECT_EQ(Cached("c.com/z", &target), 3);
    EXPECT_EQ(target, "");
    EXPECT_EQ(Cached("d.com/w"), -1);
}

TEST_F(PhishingCacheTest, AnExpiredAnswerGivesWayToANewOne) {
    InitWith(1);
    ASSERT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 40, "Old"));
    Orvex::PhishingCacheProbe::ExpireAll();
    EXPECT_EQ(Cached("a.com/x"), -1);
    ASSERT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 40, "Old"));
    Orvex::PhishingCacheProbe::ExpireAll();
    EXPECT_TRUE(PhishingCache::Instance().Add(Record("a.com/x"), 90, "New"));
    std::string target;
    EXPECT_EQ(Cached("a.com/x", &target), 90);
    EXPECT_EQ(target, "New");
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

TEST_F(PhishingCacheTest, DefaultSizeHoldsTheEntriesOfTenMiB) {
    InitWith(10);
    icache_stats stats;
    ASSERT_EQ(icache_analyze(Orvex::PhishingCacheProbe::Cache(), &stats), 0);
    EXPECT_EQ(stats.max_records, 207530u);
    EXPECT_EQ(stats.bucket_count, 131071u);
    EXPECT_EQ(stats.ttl, 86400u);
}

TEST_F(PhishingCacheTest, BudgetsOf4GiBAndMoreDoNotWrap) {
    constexpr uint32_t kBytes = PhishingCache::kEntryEstimateBytes;
    EXPECT_GT(Orvex::CacheRecordCount(4096, kBytes), Orvex::CacheRecordCount(4095, kBytes));
    EXPECT_GT(Orvex::CacheRecordCount(65535, kBytes), Orvex::CacheRecordCount(4096, kBytes));
}

}  // namespace
}  // namespace OrvexTest
