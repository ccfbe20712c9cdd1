// ResultCache's two ways of adding an answer: Store overwrites a live record in place, Insert
// keeps the first answer; neither needs a cache to exist.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ResultCache.h"

namespace OrvexTest {
namespace {

using Orvex::Md5Key;
using Orvex::ResultCache;

struct Answer {
    int32_t value;
};

Md5Key KeyOf(const char* text) {
    Md5Key key;
    Orvex::md5_strtokey(text, strlen(text), &key);
    return key;
}

int32_t Read(ResultCache<Answer>& cache, const char* text) {
    Answer out{-1};
    return cache.Lookup(KeyOf(text), &out) ? out.value : -1;
}

TEST(ResultCacheTest, InsertKeepsTheFirstAnswerStoreReplacesIt) {
    ResultCache<Answer> cache;
    cache.Create(1);
    EXPECT_TRUE(cache.Insert(KeyOf("a"), Answer{1}, 0));
    EXPECT_FALSE(cache.Insert(KeyOf("a"), Answer{2}, 0));
    EXPECT_EQ(Read(cache, "a"), 1);
    EXPECT_TRUE(cache.Store(KeyOf("a"), Answer{3}, 0));
    EXPECT_EQ(Read(cache, "a"), 3);
    EXPECT_TRUE(cache.Insert(KeyOf("b"), Answer{4}, 0));
    EXPECT_EQ(Read(cache, "b"), 4);
    EXPECT_EQ(cache.RecordCount(), 2u);
}

TEST(ResultCacheTest, WithoutACacheNothingIsStoredOrFound) {
    ResultCache<Answer> cache;
    EXPECT_TRUE(cache.Insert(KeyOf("a"), Answer{1}, 0));
    EXPECT_TRUE(cache.Store(KeyOf("a"), Answer{1}, 0));
    EXPECT_EQ(Read(cache, "a"), -1);
    cache.Create(1);
    cache.Destroy();
    EXPECT_TRUE(cache.Insert(KeyOf("a"), Answer{1}, 0));
    EXPECT_EQ(Read(cache, "a"), -1);
    EXPECT_EQ(cache.RecordCount(), 0u);
}

}  // namespace
}  // namespace OrvexTest
