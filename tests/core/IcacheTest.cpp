/*
 * Checks the icache calls one behaviour at a time, from sizing and key handling to lifetimes,
 * purging, reuse, resizing and refused arguments. The fixture's caches hold pointers into a static
 * array, and their destructor callback notes them in g_destroyed, so a test can tell which data
 * has left a cache. Word 1 of a key modulo the bucket count picks its bucket, which lets tests
 * build chains on purpose. Expiry runs on the real clock with one-second lifetimes, so those tests
 * wait for a given second.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/Md5.h"
#include "core/icache.h"

namespace Orvex {
namespace {

// Data handed to the caches below is never freed; the destructor only records what it got.
std::vector<void*> g_destroyed;
void RecordDestroyed(void* data) {
    g_destroyed.push_back(data);
}

int g_data[64];  // distinct data pointers
// i must stay below 64. The resize test stores 1000 records and passes i % 64, so pointers repeat
// there.
void* Data(int i) {
    return &g_data[i];
}

Md5Key Key(uint64_t word0, uint64_t word1) {
    return Md5Key{{word0, word1}};
}

// The result is a snapshot, so tests take a new one after changing the cache.
icache_stats Stats(icache* cache) {
    icache_stats stats;
    EXPECT_EQ(icache_analyze(cache, &stats), 0);
    return stats;
}

// Waits on the clock, not for a fixed time: returns once time() has reached the second given.
void WaitForSecond(int64_t second) {
    // The limit runs on the steady clock, which setting the system time does not move, so a wall
    // clock that stands still ends in a failure and not in an endless loop.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (time(nullptr) < second && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(time(nullptr), second);
}

class IcacheTest : public ::testing::Test {
  protected:
    void SetUp() override { g_destroyed.clear(); }
    // Runs after a failed assertion too. A test must not destroy a cache it got from Create, or it
    // would be destroyed twice.
    void TearDown() override {
        for (icache* cache : m_caches) icache_destroy(cache);
    }
    icache* Create(uint32_t maxRecords) {
        icache* cache = icache_create(maxRecords);
        // EXPECT is used because ASSERT cannot be used in a function that returns a value.
        EXPECT_NE(cache, nullptr);
        EXPECT_EQ(icache_set_data_destructor(cache, RecordDestroyed), 0);
        m_caches.push_back(cache);
        return cache;
    }
    // Adds key with a one-second lifetime and checks it is live, repeating when the clock
    // ticked in between. Returns the second in which it was added.
    int64_t AddShortLived(icache* cache, const Md5Key& key, void* data) {
        for (;;) {
            const int64_t before = time(nullptr);
            EXPECT_EQ(icache_add(cache, &key, data, 1), 0);
            void* found = icache_lookup(cache, &key);
            // The lookup counts only if the second did not change around add and lookup. Otherwise
            // the record may rightly have expired, so it is taken out and the add is tried again.
            if (time(nullptr) == before) {
                EXPECT_EQ(found, data);
                return before;
            }
            g_destroyed.clear();
            icache_remove(cache, &key);
        }
    }

    std::vector<icache*> m_caches;
};

// The budget covers records, their data, buckets and a handle of 28 bytes. For 10 MiB, 207530
// records of 32 + 16 bytes take 9961440, their 131071 buckets of 4 bytes take 524284, and with the
// handle that is 10485752 of 10485760: no room for another 48.
TEST(IcacheSizing, RecordCountFromBudget) {
    struct Case {
        const char* name;
        uint64_t bytes;
        uint32_t dataSize;
        uint32_t expected;
    } cases[] = {
        {"10 MiB phishing", 10ull << 20, 16, 207530},
        {"10 MiB file", 10ull << 20, 4, 262143},
        {"4096 MiB does not wrap to 0", 4096ull << 20, 16, 83886079},
        {"4096 MiB file", 4096ull << 20, 4, 111848106},
        {"below the handle", 20, 16, 0},
        {"below the bucket array", 1000, 16, 0},
    };
    // 4096 MiB is 2^32, which 32 bits would cut to 0. A budget of 1000 bytes yields no records
    // because the smallest table with its handle needs 251 * 4 + 28 = 1032.
    for (const Case& c : cases)
        EXPECT_EQ(icache_calc_record_count(c.bytes, c.dataSize), c.expected) << c.name;
}

// The bucket count is the largest table size that does not exceed the cap, with 251 as the floor:
// 508 still gets 251, while 509 gets 509. The largest size, 2147483647, also serves the caps above
// it.
TEST(IcacheSizing, BucketCounts) {
    struct Case {
        uint64_t cap;
        uint32_t buckets;
    } cases[] = {
        {0, 251},
        {251, 251},
        {508, 251},
        {509, 509},
        {207530, 131071},
        {262143, 262139},
        {2147483646, 1073741789},
        {2147483647, 2147483647},
        {UINT32_MAX, 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(icache_calc_bucket_count(c.cap), c.buckets) << c.cap;

    for (uint32_t cap : {0u, 251u, 508u, 509u, 207530u}) {
        icache* cache = icache_create(cap);
        ASSERT_NE(cache, nullptr);
        icache_stats stats = Stats(cache);
        EXPECT_EQ(stats.bucket_count, icache_calc_bucket_count(cap)) << cap;
        EXPECT_EQ(stats.max_records, cap);
        EXPECT_EQ(stats.ttl, 86400u);
        // An empty cache has no records allocated, so buckets and handle make up the whole figure:
        // 1032 for 251 buckets.
        EXPECT_EQ(stats.memory_bytes, stats.bucket_count * 4 + 28);
        icache_destroy(cache);
    }
}

// A cap of 0 means no records, not an unlimited number; the add fails just as it does on a full
// cache.
TEST_F(IcacheTest, ZeroCapRefusesEveryAdd) {
    icache* cache = Create(0);
    const Md5Key key = Key(1, 2);
    errno = 0;
    EXPECT_EQ(icache_add(cache, &key, Data(0), 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(Stats(cache).record_count, 0u);
}

TEST_F(IcacheTest, DuplicateAddKeepsTheFirst) {
    icache* cache = Create(100);
    const Md5Key key = Key(0xd41d8cd98f00b204ull, 0xe9800998ecf8427eull);
    EXPECT_EQ(icache_add(cache, &key, Data(0), 0), 0);
    // The result 1 is neither success nor the -1 of an error: the key is held already, and its
    // first data stays in place.
    EXPECT_EQ(icache_add(cache, &key, Data(1), 0), 1);
    EXPECT_EQ(icache_lookup(cache, &key), Data(0));
    EXPECT_EQ(Stats(cache).record_count, 1u);
    EXPECT_TRUE(g_destroyed.empty()) << "the refused data stays the caller's";
}

TEST_F(IcacheTest, TextKeysMatchDigestKeys) {
    icache* cache = Create(100);
    char text[kMd5TextBytes];
    md5_string("www.example.com", text, 15);
    // The same 15 characters become a text of 32 digits and a binary key; both forms have to reach
    // the same record.
    Md5Key key;
    md5_strtokey("www.example.com", 15, &key);
    EXPECT_EQ(icache_add_str(cache, text, Data(0), 0), 0);
    EXPECT_EQ(icache_lookup(cache, &key), Data(0));
    EXPECT_EQ(icache_lookup_str(cache, text), Data(0));
    EXPECT_EQ(strlen(text), 32u) << "the caller's text is not cut";

    // A text shorter than 17 characters has 0 for word 1.
    const Md5Key shortKey = Key(0xabc, 0);
    EXPECT_EQ(icache_add(cache, &shortKey, Data(1), 0), 0);
    EXPECT_EQ(icache_lookup_str(cache, "abc"), Data(1));
    // Upper and lower case digits read alike, so "ABC" names the record stored under 0xabc.
    EXPECT_EQ(icache_remove_str(cache, "ABC"), 0);
    EXPECT_EQ(icache_remove_str(cache, text), 0);
    EXPECT_EQ(Stats(cache).record_count, 0u);
}

TEST_F(IcacheTest, DefaultAndMinimumTtl) {
    icache* cache = Create(100);
    const Md5Key key = Key(7, 7);
    const int64_t before = time(nullptr);
    ASSERT_EQ(icache_add(cache, &key, Data(0), 0), 0);
    // Nothing else is stored, so the first record of bucket 7 is the one just added. The times
    // taken before and after the add bracket its expiry, so a tick in between does no harm.
    const int64_t expires = cache->buckets[7 % cache->bucket_count]->expires;
    EXPECT_GE(expires, before + 86400);
    EXPECT_LE(expires, time(nullptr) + 86400);

    // The call succeeds, but a lifetime below the minimum is raised to 60 seconds.
    EXPECT_EQ(icache_set_ttl(cache, 10), 0);
    EXPECT_EQ(Stats(cache).ttl, 60u);
    EXPECT_EQ(icache_set_ttl(cache, 3600), 0);
    EXPECT_EQ(Stats(cache).ttl, 3600u);
}

TEST_F(IcacheTest, LongLifetimesDoNotWrapIn2038) {
    icache* cache = Create(1);
    const Md5Key key = Key(1, 1);
    // Cut to 32 bits, the present time plus 4294967295 would be one second ago, and the record
    // would be dropped by the lookup or the purge below.
    ASSERT_EQ(icache_add(cache, &key, Data(0), UINT32_MAX), 0);
    EXPECT_EQ(icache_lookup(cache, &key), Data(0));
    EXPECT_EQ(icache_purge(cache), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(icache_lookup(cache, &key), Data(0));
}

TEST_F(IcacheTest, ShortTtlExpires) {
    icache* cache = Create(100);
    const Md5Key gone = Key(1, 10), readded = Key(2, 20), lasting = Key(3, 30);
    AddShortLived(cache, gone, Data(0));
    const int64_t added = AddShortLived(cache, readded, Data(1));
    ASSERT_EQ(icache_add(cache, &lasting, Data(2), 0), 0);
    EXPECT_EQ(Stats(cache).record_count, 3u);

    // A record added in second s with a lifetime of 1 runs out at s + 1; waiting for s + 2 leaves
    // no doubt about the boundary.
    WaitForSecond(added + 2);
    // Expired but not yet met: the record is still there, so the add is refused.
    EXPECT_EQ(icache_add(cache, &readded, Data(3), 0), 1);

    errno = 42;
    EXPECT_EQ(icache_lookup(cache, &gone), nullptr);
    EXPECT_EQ(errno, 0);
    // The count falls by one, not two: a lookup takes out just the expired record it meets, and
    // the other one is still counted.
    EXPECT_EQ(Stats(cache).record_count, 2u);
    EXPECT_EQ(g_destroyed, std::vector<void*>{Data(0)});
    EXPECT_EQ(icache_lookup(cache, &gone), nullptr);
    EXPECT_EQ(g_destroyed.size(), 1u) << "destroyed once";
    EXPECT_EQ(icache_lookup(cache, &lasting), Data(2));
}

TEST_F(IcacheTest, FullCachePurgesOnlyExpired) {
    const Md5Key keys[] = {Key(1, 1), Key(2, 2), Key(3, 3), Key(4, 4)};

    // Full of live records: refused, nothing changes.
    icache* live = Create(3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(icache_add(live, &keys[i], Data(i), 0), 0);
    errno = 0;
    EXPECT_EQ(icache_add(live, &keys[3], Data(3), 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(Stats(live).record_count, 3u);
    EXPECT_EQ(icache_lookup(live, &keys[3]), nullptr);
    EXPECT_TRUE(g_destroyed.empty());

    // Once some have expired, the add purges every expired record and succeeds.
    icache* cache = Create(3);
    // Two short-lived records and a lasting one fill the cap of 3, so the add after the wait has
    // to purge first.
    AddShortLived(cache, keys[0], Data(0));
    const int64_t added = AddShortLived(cache, keys[1], Data(1));
    ASSERT_EQ(icache_add(cache, &keys[2], Data(2), 0), 0);
    WaitForSecond(added + 2);
    EXPECT_EQ(icache_add(cache, &keys[3], Data(3), 0), 0);
    // Three records less the two purged, plus the new one.
    EXPECT_EQ(Stats(cache).record_count, 2u);
    EXPECT_EQ(g_destroyed.size(), 2u) << "every expired record purged";
    EXPECT_EQ(icache_lookup(cache, &keys[2]), Data(2));
    EXPECT_EQ(icache_lookup(cache, &keys[3]), Data(3));
    EXPECT_EQ(Stats(cache).allocated_records, 3u) << "purged records reused";
}

TEST_F(IcacheTest, RemovedRecordsAreReused) {
    icache* cache = Create(100);
    for (int i = 0; i < 5; ++i) {
        const Md5Key key = Key(i, i);
        ASSERT_EQ(icache_add(cache, &key, Data(i), 0), 0);
    }
    for (int i = 0; i < 5; ++i) {
        const Md5Key key = Key(i, i);
        EXPECT_EQ(icache_remove(cache, &key), 0);
    }
    icache_stats stats = Stats(cache);
    EXPECT_EQ(stats.record_count, 0u);
    // Removal destroys the data but keeps the record for later adds, so the allocated count stays
    // at 5 while no record is live.
    EXPECT_EQ(stats.allocated_records, 5u);
    EXPECT_EQ(stats.used_buckets, 0u);
    EXPECT_EQ(g_destroyed.size(), 5u);

    errno = 42;
    const Md5Key absent = Key(9, 9);
    EXPECT_EQ(icache_remove(cache, &absent), 1);
    EXPECT_EQ(errno, 0);

    for (int i = 10; i < 13; ++i) {
        const Md5Key key = Key(i, i);
        ASSERT_EQ(icache_add(cache, &key, Data(i), 0), 0);
    }
    stats = Stats(cache);
    EXPECT_EQ(stats.record_count, 3u);
    EXPECT_EQ(stats.allocated_records, 5u) << "nothing newly allocated";
    // The figure counts allocated records, not the 3 live ones, and leaves out their data: 160 +
    // 1004 + 28 = 1192.
    EXPECT_EQ(stats.memory_bytes, 5u * 32 + 251 * 4 + 28);
}

TEST_F(IcacheTest, AnalyzeCountsChains) {
    icache* cache = Create(100);  // 251 buckets
    // Word 1 picks the bucket: three keys share bucket 0, one is alone in bucket 1, twelve
    // share bucket 2.
    std::vector<Md5Key> keys = {Key(1, 0), Key(2, 251), Key(3, 502), Key(4, 1)};
    // Adding multiples of 251 keeps the remainder at 2; for i = 3, word 1 is 755, which is 3 * 251
    // + 2.
    for (uint64_t i = 0; i < 12; ++i) keys.push_back(Key(100 + i, 2 + 251 * i));
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(icache_add(cache, &keys[i], Data(i), 0), 0);
    icache_stats stats = Stats(cache);
    EXPECT_EQ(stats.used_buckets, 3u);
    EXPECT_EQ(stats.record_count, 16u);
    EXPECT_EQ(stats.allocated_records, 16u);
    // Index n - 1 stands for length n, and the last entry also takes longer chains, so the chain
    // of twelve is counted there.
    const uint32_t expected[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(stats.chain_lengths[i], expected[i]) << "length " << i + 1;
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(icache_lookup(cache, &keys[i]), Data(i));
}

TEST_F(IcacheTest, ResizeGrowsAndKeepsRecords) {
    icache* cache = Create(1000);  // 509 buckets
    for (int i = 0; i < 1000; ++i) {
        const Md5Key key = Key(i, uint64_t(i) * 7919);
        ASSERT_EQ(icache_add(cache, &key, Data(i % 64), 0), 0);
    }
    // Asking for less than the present cap succeeds and changes nothing.
    EXPECT_EQ(icache_resize(cache, 500), 0);
    icache_stats stats = Stats(cache);
    EXPECT_EQ(stats.bucket_count, 509u);
    EXPECT_EQ(stats.max_records, 1000u) << "the cap is never lowered";

    // The cap can rise without a larger table: 1020 still belongs to the size of 509, so no record
    // has to change its bucket.
    EXPECT_EQ(icache_resize(cache, 1020), 0);
    stats = Stats(cache);
    EXPECT_EQ(stats.bucket_count, 509u);
    EXPECT_EQ(stats.max_records, 1020u);

    // Here the table grows and the records have to be spread again. The key with i = 1 has 7919 as
    // word 1 and goes from bucket 284 of 509 to bucket 3826 of 4093, where the lookups below must
    // find it.
    EXPECT_EQ(icache_resize(cache, 5000), 0);
    stats = Stats(cache);
    EXPECT_EQ(stats.bucket_count, 4093u);
    EXPECT_EQ(stats.max_records, 5000u);
    EXPECT_EQ(stats.record_count, 1000u);
    for (int i = 0; i < 1000; ++i) {
        const Md5Key key = Key(i, uint64_t(i) * 7919);
        EXPECT_EQ(icache_lookup(cache, &key), Data(i % 64)) << i;
    }
}

TEST_F(IcacheTest, DestroyHandsOverEveryLiveRecord) {
    // Made without the fixture's Create, because the test destroys the cache itself and TearDown
    // would do so again.
    icache* cache = icache_create(100);
    ASSERT_EQ(icache_set_data_destructor(cache, RecordDestroyed), 0);
    for (int i = 0; i < 4; ++i) {
        const Md5Key key = Key(i, i);
        ASSERT_EQ(icache_add(cache, &key, Data(i), 0), 0);
    }
    const Md5Key removed = Key(0, 0);
    ASSERT_EQ(icache_remove(cache, &removed), 0);
    icache_destroy(cache);
    // One pointer comes from the removal and three from the destruction.
    EXPECT_EQ(g_destroyed.size(), 4u) << "once each, the removed one included, never twice";
}

TEST_F(IcacheTest, DefaultDestructorFrees) {
    icache* cache = icache_create(10);  // owns malloc'd data; the sanitizer build sees a leak
    const Md5Key key = Key(5, 5);
    // With no destructor set, the cache frees the data, so what is handed in has to come from
    // malloc. The first block goes at the removal, the second when the cache is destroyed.
    ASSERT_EQ(icache_add(cache, &key, malloc(16), 0), 0);
    ASSERT_EQ(icache_remove(cache, &key), 0);
    ASSERT_EQ(icache_add(cache, &key, malloc(16), 0), 0);
    icache_destroy(cache);
}

TEST_F(IcacheTest, InvalidArguments) {
    icache* cache = Create(10);
    const Md5Key key = Key(1, 1);
    icache_stats stats;
    struct Case {
        const char* name;
        int result;
        int expected;
    };
    // Folds result and errno into one number: a call that does not set EINVAL yields 99, which no
    // case expects, so it fails whatever it returned.
    auto call = [](auto&& f) {
        errno = 0;
        int r = f();
        return errno == EINVAL ? r : 99;
    };
    // The calls run while this array is built; the loop below merely compares the results.
    const Case cases[] = {
        {"add null cache", call([&] { return icache_add(nullptr, &key, Data(0), 0); }), -1},
        {"add null data", call([&] { return icache_add(cache, &key, nullptr, 0); }), -1},
        {"add null key", call([&] { return icache_add(cache, nullptr, Data(0), 0); }), -1},
        {"add_str null key", call([&] { return icache_add_str(cache, nullptr, Data(0), 0); }), -1},
        {"lookup null cache",
         call([&] { return icache_lookup(nullptr, &key) == nullptr ? -1 : 0; }), -1},
        {"remove null cache", call([&] { return icache_remove(nullptr, &key); }), -1},
        {"purge null cache", call([&] { return icache_purge(nullptr); }), -1},
        {"resize null cache", call([&] { return icache_resize(nullptr, 10); }), -1},
        {"ttl null cache", call([&] { return icache_set_ttl(nullptr, 10); }), -1},
        {"destructor null", call([&] { return icache_set_data_destructor(cache, nullptr); }), -1},
        {"analyze null stats", call([&] { return icache_analyze(cache, nullptr); }), -1},
        {"analyze null cache", call([&] { return icache_analyze(nullptr, &stats); }), -1},
        {"destroy null cache", call([&] {
             icache_destroy(nullptr);
             // icache_destroy returns nothing, so this constant serves as its result and the case
             // rests on errno alone.
             return -1;
         }),
         -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    // The refused adds must not have left a record behind.
    EXPECT_EQ(Stats(cache).record_count, 0u);
}

}  // namespace
}  // namespace Orvex
