// The file cache on its own: its size, round trips of verdicts, what it keeps and what it
// refuses, expiry, and use while it is not set up.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "core/Configuration.h"
#include "engine/ResultCache.h"
#include "file/Md5FileCache.h"
#include "file/Md5FileCacheEntry.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/IcacheAging.h"
#include "tests/support/LookupModeRun.h"

namespace Orvex {

struct Md5FileCacheProbe {
    static ResultCacheCore& Core() { return Md5FileCache::Instance().m_cache.Core(); }
    static icache* Cache() {
        icache* cache = nullptr;
        Core().WithCacheLocked([&cache](icache* locked) { cache = locked; });
        return cache;
    }
    static void ExpireAll() { Core().WithCacheLocked(&OrvexTest::ExpireAllRecords); }
    static void Remove(const char* md5) {
        Core().WithCacheLocked([md5](icache* cache) { icache_remove_str(cache, md5); });
    }
};

}  // namespace Orvex

namespace OrvexTest {
namespace {

using Orvex::Md5FileCache;
using Orvex::Md5FileInformation;

constexpr const char* kDigest = "0cc175b9c0f1b6a831c399e269772661";

Md5FileInformation Verdict(const char* md5, const char* det, const char* group, int32_t detdate) {
    Md5FileInformation record;
    SetText(record.md5, md5);
    SetText(record.det, det);
    SetText(record.malwaregroup, group);
    record.detdate = detdate;
    record.fseen = 11;
    record.filesize = 5000000000LL;
    record.pccount = 13;
    return record;
}

class Md5FileCacheTest : public ::testing::Test {
  protected:
    // The cache for a size setting, as the module's start sets it up.
    void Start(uint16_t sizeMiB) {
        Orvex::ConfigData data;
        data.LogFile = "";
        data.LogLevel = static_cast<uint16_t>(Orvex::LogLevel());
        data.Md5CacheSizeMBytes = sizeMiB;
        m_config.Apply(data);
        ASSERT_TRUE(Md5FileCache::Instance().Init());
    }
    void TearDown() override { Md5FileCache::Instance().Shutdown(); }

    ScopedConfig m_config{Orvex::ConfigData()};
};

TEST_F(Md5FileCacheTest, DefaultSizeHoldsTheEntriesOfTenMiB) {
    Start(10);
    icache_stats stats;
    ASSERT_EQ(icache_analyze(Orvex::Md5FileCacheProbe::Cache(), &stats), 0);
    EXPECT_EQ(stats.max_records, 262143u);
    // Buckets for what 10 MiB holds: 262,139 cache-line buckets alone would take 16 MiB.
    EXPECT_EQ(stats.bucket_count, 65521u);
    EXPECT_LE(Orvex::Md5FileCacheProbe::Core().OwnedBytes(), 10 * 1048576u);
    // The budget is taken in 64 bits: 4096 MiB and more do not wrap to a small cache.
    EXPECT_GT(Orvex::CacheRecordCount(4096, Md5FileCache::kEntryEstimateBytes),
              Orvex::CacheRecordCount(4095, Md5FileCache::kEntryEstimateBytes));
    EXPECT_GT(Orvex::CacheRecordCount(65535, Md5FileCache::kEntryEstimateBytes),
              Orvex::CacheRecordCount(4096, Md5FileCache::kEntryEstimateBytes));
}

// In a child: the largest file cache setting within 512 MiB of address space; exits 3 when Init
// threw std::bad_alloc, logged the size in full and left no cache.
[[noreturn, maybe_unused]] void InitBeyondTheAddressSpace() {
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 1;
    data.Md5CacheSizeMBytes = 65535;
    Orvex::Configuration::Instance().SetConfigParams(data);
    CapturedLog log(1);
    // A 32-bit target cannot map the arrays of 64 GiB at all (nor would an emulator that runs
    // one take a cap kindly).
    if (sizeof(size_t) == 8) {
        const rlimit cap{uint64_t(512) << 20, uint64_t(512) << 20};
        setrlimit(RLIMIT_AS, &cap);
    }
    try {
        Md5FileCache::Instance().Init();
    } catch (const std::bad_alloc&) {
        const bool logged =
            log.Contains("Insufficient memory to allocate cache of size 68718428160");
        _exit(logged && Md5FileCache::Instance().RecordCount() == 0 ? 3 : 4);
    }
    _exit(5);
}

// A setting whose arrays the machine cannot give fails as at start-up: logged with its size in
// full, and std::bad_alloc out of Init, never a smaller cache by a size that wrapped. The address
// space is capped in a child process so that the largest setting cannot be had on any target.
TEST_F(Md5FileCacheTest, ASettingTheMachineCannotHoldFailsWithBadAlloc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings leave no address space to cap";
#else
    EXPECT_EXIT(InitBeyondTheAddressSpace(), ::testing::ExitedWithCode(3), "");
#endif
}

TEST_F(Md5FileCacheTest, VerdictRoundTrip) {
    Start(1);
    Md5FileCache::Instance().Add(Verdict(kDigest, "M", "Worm.Y", -1));
    Md5FileInformation found;
    SetText(found.md5, kDigest);
    found.requestid = 5;
    found.status = Orvex::StatusPending;
    ASSERT_TRUE(Md5FileCache::Instance().Lookup(&found));
    EXPECT_STREQ(found.det, "M");
    EXPECT_STREQ(found.malwaregroup, "Worm.Y");
    EXPECT_EQ(found.detdate, -1);  // through the 64-bit entry and back
    EXPECT_EQ(found.fseen, 11);
    EXPECT_EQ(found.filesize, 5000000000LL);
    EXPECT_EQ(found.pccount, 13);
    EXPECT_EQ(found.requestid, 5u);
    EXPECT_EQ(found.status, Orvex::StatusPending);  // the task sets it
    EXPECT_STREQ(found.md5, kDigest);
}

TEST_F(Md5FileCacheTest, AHitGivesExactlyTheCachedVerdictToAReusedRecord) {
    Start(1);
    struct Case {
        const char* name;
        const char* det;
        const char* group;
    };
    const Case cases[] = {
        {"both texts empty", "", ""},
        {"an empty group", "C", ""},
        {"an empty verdict letter", "", "Worm.Y"},
        {"both texts set", "U", "Adware.Z"},
    };
    const char* digests[] = {"00000000000000000000000000000001", "00000000000000000000000000000002",
                             "00000000000000000000000000000003",
                             "00000000000000000000000000000004"};
    for (size_t i = 0; i < 4; ++i) {
        Md5FileCache::Instance().Add(Verdict(digests[i], cases[i].det, cases[i].group, 3));
    }
    for (size_t i = 0; i < 4; ++i) {
        // The record held another file's verdict before.
        Md5FileInformation reused = Verdict(kDigest, "M", "Trojan.X", 9);
        SetText(reused.md5, digests[i]);
        ASSERT_TRUE(Md5FileCache::Instance().Lookup(&reused)) << cases[i].name;
        EXPECT_STREQ(reused.det, cases[i].det) << cases[i].name;
        EXPECT_STREQ(reused.malwaregroup, cases[i].group) << cases[i].name;
        EXPECT_EQ(reused.detdate, 3) << cases[i].name;
    }
}

// The digest text of n.
std::string DigestOf(int n) {
    char digest[33];
    snprintf(digest, sizeof(digest), "%032x", n);
    return digest;
}

TEST_F(Md5FileCacheTest, LongGroupsPastTheSettingStayWithinItAndTheKeptVerdictsAnswer) {
    Start(1);
    constexpr int kAdds = 20000;
    auto groupOf = [](int n) { return std::string(120, 'g') + std::to_string(n); };
    for (int i = 0; i < kAdds; ++i) {
        Md5FileCache::Instance().Add(Verdict(DigestOf(i).c_str(), "M", groupOf(i).c_str(), i));
    }
    EXPECT_LE(Orvex::Md5FileCacheProbe::Core().OwnedBytes(), 1048576u);
    const uint32_t kept = Md5FileCache::Instance().RecordCount();
    EXPECT_GT(kept, 1000u);
    EXPECT_LT(kept, uint32_t(kAdds));
    uint32_t hits = 0;
    for (int i = 0; i < kAdds; ++i) {
        Md5FileInformation found;
        SetText(found.md5, DigestOf(i).c_str());
        if (!Md5FileCache::Instance().Lookup(&found)) continue;
        ++hits;
        EXPECT_EQ(found.malwaregroup, groupOf(i));
        EXPECT_EQ(found.detdate, i);
    }
    EXPECT_EQ(hits, kept);
}

TEST_F(Md5FileCacheTest, ARepeatedGroupIsSharedAndOutlivesItsFirstVerdict) {
    Start(1);
    const std::string group(127, 'T');
    Md5FileCache::Instance().Add(Verdict(DigestOf(1).c_str(), "M", group.c_str(), 1));
    const uint64_t withOne = Orvex::Md5FileCacheProbe::Core().OwnedBytes();
    for (int i = 2; i < 1000; ++i) {
        Md5FileCache::Instance().Add(Verdict(DigestOf(i).c_str(), "M", group.c_str(), i));
    }
    // 998 more verdicts cost far less than their groups would if each had its own.
    EXPECT_LT(Orvex::Md5FileCacheProbe::Core().OwnedBytes() - withOne, 998u * 128);
    Orvex::Md5FileCacheProbe::Remove(DigestOf(1).c_str());
    Md5FileInformation found;
    SetText(found.md5, DigestOf(2).c_str());
    ASSERT_TRUE(Md5FileCache::Instance().Lookup(&found));
    EXPECT_EQ(found.malwaregroup, group);
}

TEST_F(Md5FileCacheTest, TheFirstVerdictStaysUntilItExpires) {
    Start(1);
    Md5FileCache::Instance().Add(Verdict(kDigest, "M", "first", 1));
    Md5FileCache::Instance().Add(Verdict(kDigest, "C", "second", 2));
    EXPECT_EQ(Md5FileCache::Instance().RecordCount(), 1u);
    Md5FileInformation found;
    SetText(found.md5, kDigest);
    ASSERT_TRUE(Md5FileCache::Instance().Lookup(&found));
    EXPECT_STREQ(found.malwaregroup, "first");

    Orvex::Md5FileCacheProbe::ExpireAll();
    Md5FileInformation expired;
    SetText(expired.md5, kDigest);
    EXPECT_FALSE(Md5FileCache::Instance().Lookup(&expired));
    // An expired verdict gives way to a new one.
    Md5FileCache::Instance().Add(Verdict(kDigest, "C", "third", 3));
    ASSERT_TRUE(Md5FileCache::Instance().Lookup(&expired));
    EXPECT_STREQ(expired.malwaregroup, "third");
}

TEST_F(Md5FileCacheTest, SizeZeroStoresNothing) {
    Start(0);
    EXPECT_EQ(Orvex::Md5FileCacheProbe::Cache(), nullptr);
    Md5FileCache::Instance().Add(Verdict(kDigest, "M", "g", 1));
    Md5FileInformation found;
    SetText(found.md5, kDigest);
    EXPECT_FALSE(Md5FileCache::Instance().Lookup(&found));
    EXPECT_EQ(Md5FileCache::Instance().RecordCount(), 0u);
}

TEST_F(Md5FileCacheTest, BeforeInitAndAfterShutdownTheCacheIsAbsent) {
    Md5FileCache::Instance().Shutdown();
    Md5FileInformation found;
    SetText(found.md5, kDigest);
    Md5FileCache::Instance().Add(Verdict(kDigest, "M", "g", 1));
    EXPECT_FALSE(Md5FileCache::Instance().Lookup(&found));

    Start(1);
    Md5FileCache::Instance().Add(Verdict(kDigest, "M", "g", 1));
    ASSERT_TRUE(Md5FileCache::Instance().Lookup(&found));
    Md5FileCache::Instance().Shutdown();
    EXPECT_FALSE(Md5FileCache::Instance().Lookup(&found));
    Md5FileCache::Instance().Add(Verdict(kDigest, "M", "g", 1));
    EXPECT_EQ(Md5FileCache::Instance().RecordCount(), 0u);
}

TEST_F(Md5FileCacheTest, ASecondInitStartsEmpty) {
    Start(1);
    Md5FileCache::Instance().Add(Verdict(kDigest, "M", "g", 1));
    Start(1);
    EXPECT_EQ(Md5FileCache::Instance().RecordCount(), 0u);
}

}  // namespace
}  // namespace OrvexTest
