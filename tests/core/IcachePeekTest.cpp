// icache_peek, the read-only lookup that readers sharing a lock use.
#include <errno.h>
#include <gtest/gtest.h>

#include <ctime>

#include "core/icache.h"
#include "tests/support/IcacheAging.h"

namespace Orvex {
namespace {

// The data are addresses of static ints, which must not be freed, so this replaces the default
// destructor.
void KeepData(void*) {}
int g_data[3];

TEST(IcachePeek, LiveAbsentAndExpiredChangeNothing) {
    icache* cache = icache_create(100);
    ASSERT_NE(cache, nullptr);
    icache_set_data_destructor(cache, KeepData);
    // Three keys in one bucket, so the second slot and an overflow record are read as well.
    const Md5Key keys[] = {{{1, 7}}, {{2, 7 + 251}}, {{3, 7 + 502}}};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(icache_add(cache, &keys[i], &g_data[i], 0), 0);
    // Word 1 is 7 as in the first key, so the search goes through the whole chain before it
    // misses.
    const Md5Key absent{{4, 7}};

    struct Case {
        const char* name;
        const Md5Key* key;
        void* expected;
    } cases[] = {
        {"first slot", &keys[0], &g_data[0]},
        {"second slot", &keys[1], &g_data[1]},
        {"overflow", &keys[2], &g_data[2]},
        {"absent", &absent, nullptr},
    };
    for (const Case& c : cases) {
        // The flag starts opposite to what is expected, so the call has to write it; errno starts
        // at 42 to show that the call leaves it alone.
        bool expired = true;
        errno = 42;
        EXPECT_EQ(icache_peek(cache, c.key, &expired), c.expected) << c.name;
        EXPECT_FALSE(expired) << c.name;
        EXPECT_EQ(errno, 42) << c.name;
    }

    OrvexTest::ExpireAllRecords(cache);
    for (const Md5Key& key : keys) {
        bool expired = false;
        EXPECT_EQ(icache_peek(cache, &key, &expired), nullptr);
        EXPECT_TRUE(expired);
    }
    EXPECT_EQ(cache->record_count, 3u) << "peek leaves expired records for icache_lookup";
    // The lookup takes out the one record it meets, so two of the three remain.
    EXPECT_EQ(icache_lookup(cache, &keys[1]), nullptr);
    EXPECT_EQ(cache->record_count, 2u);

    // A null cache is accepted: the result is null and the flag is cleared.
    bool expired = true;
    EXPECT_EQ(icache_peek(nullptr, &keys[0], &expired), nullptr);
    EXPECT_FALSE(expired);
    icache_destroy(cache);
}

}  // namespace
}  // namespace Orvex
