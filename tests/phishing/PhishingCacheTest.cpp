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
    static ResultCacheCore& Core() { return PhishingCache::Instance().m_cache.Core(); }
    static icache* Cache() {
        icache* cache = nullptr;
        Core().WithCacheLocked([&cache](icache* locked) { cache = locked; });
        return cache;
    }
    static void ExpireAll() { Core().WithCacheLocked(&OrvexTest::ExpireAllRecords); }
    static void Remove(const std::string& url) {
        Md5Key key;
        md5_strtokey(url.data(), url.size(), &key);
        Core().WithCacheLocked([&key](icache* cache) { icache_remove(cache, &key); });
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
    // Buckets for what 10 MiB holds: 131,071 cache-line buckets would take 8 MiB of the 10.
    EXPECT_EQ(stats.bucket_count, 65521u);
    EXPECT_LE(Orvex::PhishingCacheProbe::Core().OwnedBytes(), 10 * 1048576u);
    EXPECT_EQ(stats.ttl, 86400u);
}

TEST_F(PhishingCacheTest, LongTargetsPastTheSettingStayWithinItAndTheKeptAnswersAnswer) {
    InitWith(1);
    constexpr int kAdds = 20000;
    auto targetOf = [](int n) { return std::string(120, 't') + std::to_string(n); };
    for (int i = 0; i < kAdds; ++i) {
        PhishingCache::Instance().Add(Record("a.com/" + std::to_string(i)), i + 1, targetOf(i));
    }
    EXPECT_LE(Orvex::PhishingCacheProbe::Core().OwnedBytes(), 1048576u);
    const uint32_t kept = PhishingCache::Instance().RecordCount();
    EXPECT_GT(kept, 1000u);
    EXPECT_LT(kept, uint32_t(kAdds));
    uint32_t hits = 0;
    for (int i = 0; i < kAdds; ++i) {
        std::string target;
        const int32_t score = Cached("a.com/" + std::to_string(i), &target);
        if (score < 0) continue;
        ++hits;
        EXPECT_EQ(score, i + 1);
        EXPECT_EQ(target, targetOf(i));
    }
    EXPECT_EQ(hits, kept);
}

TEST_F(PhishingCacheTest, ARepeatedTargetIsSharedAndOutlivesItsFirstAnswer) {
    InitWith(1);
    const std::string target(127, 'B');
    ASSERT_TRUE(PhishingCache::Instance().Add(Record("a.com/0"), 50, target));
    const uint64_t withOne = Orvex::PhishingCacheProbe::Core().OwnedBytes();
    for (int i = 1; i < 1000; ++i) {
        ASSERT_TRUE(
            PhishingCache::Instance().Add(Record("a.com/" + std::to_string(i)), 50, target));
    }
    EXPECT_LT(Orvex::PhishingCacheProbe::Core().OwnedBytes() - withOne, 999u * 128);
    Orvex::PhishingCacheProbe::Remove("a.com/0");
    std::string found;
    EXPECT_EQ(Cached("a.com/1", &found), 50);
    EXPECT_EQ(found, target);
}

TEST_F(PhishingCacheTest, BudgetsOf4GiBAndMoreDoNotWrap) {
    constexpr uint32_t kBytes = PhishingCache::kEntryEstimateBytes;
    EXPECT_GT(Orvex::CacheRecordCount(4096, kBytes), Orvex::CacheRecordCount(4095, kBytes));
    EXPECT_GT(Orvex::CacheRecordCount(65535, kBytes), Orvex::CacheRecordCount(4096, kBytes));
}

}  // namespace
}  // namespace OrvexTest
