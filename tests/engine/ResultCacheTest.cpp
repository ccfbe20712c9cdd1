// ResultCache's two ways of adding an answer: Store overwrites a live record in place, Insert
// keeps the first answer; neither needs a cache to exist. Lookups share the lock and leave an
// expired record to be taken out under the exclusive one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/ResultCache.h"
#include "tests/support/IcacheAging.h"
#include "tests/support/WaitFor.h"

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

// A cache that is off is not touched at all: with another thread holding its exclusive lock,
// stores, inserts, lookups and the count still return at once.
TEST(ResultCacheThreaded, ACacheThatIsOffTakesNoLock) {
    ResultCache<Answer> cache;
    cache.Create(1);
    cache.Destroy();
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        cache.Core().WithCacheLocked([&](icache*) {
            locked = true;
            WaitFor([&] { return release.load(); });
        });
    });
    ASSERT_TRUE(WaitFor([&] { return locked.load(); }));
    std::atomic<bool> done{false};
    std::thread caller([&] {
        cache.Store(KeyOf("a"), Answer{1}, 0);
        cache.Insert(KeyOf("b"), Answer{2}, 0);
        Read(cache, "a");
        cache.RecordCount();
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    release = true;
    caller.join();
    holder.join();
    EXPECT_EQ(Read(cache, "a"), -1);
}

TEST(ResultCacheTest, ALookupThatMeetsAnExpiredAnswerTakesItOut) {
    ResultCache<Answer> cache;
    cache.Create(1);
    ASSERT_TRUE(cache.Store(KeyOf("short"), Answer{1}, 1));
    ASSERT_TRUE(cache.Store(KeyOf("long"), Answer{2}, 0));
    EXPECT_TRUE(WaitFor([&] { return Read(cache, "short") == -1; }));
    EXPECT_EQ(cache.RecordCount(), 1u);
    EXPECT_EQ(Read(cache, "long"), 2);
    // The key is free again: a new answer is taken.
    EXPECT_TRUE(cache.Insert(KeyOf("short"), Answer{3}, 0));
    EXPECT_EQ(Read(cache, "short"), 3);
}

// Lookups on several threads while others store and insert: every answer read is one that was
// stored for that key (TSan checks the locking).
TEST(ResultCacheThreaded, LookupsBesideStoresSeeOnlyStoredAnswers) {
    ResultCache<Answer> cache;
    cache.Create(1);
    constexpr int kKeys = 64, kRounds = 2000;
    std::vector<Md5Key> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(KeyOf(std::to_string(i).c_str()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const int k = (i * 7 + t) % kKeys;
                Answer out{-1};
                if (cache.Lookup(keys[k], &out) && out.value % kKeys != k) ++wrong;
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const int k = (i * 5 + t) % kKeys;
                if (t == 0)
                    cache.Store(keys[k], Answer{k + kKeys * i}, 0);
                else
                    cache.Insert(keys[k], Answer{k}, 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cache.RecordCount(), uint32_t(kKeys));
}

// More threads than the lock has stripes, some ending while others start, all reading answers
// that expire meanwhile: each expired record is taken out once (a second free would show under
// ASan), lookups keep returning the stored answers until then, and the cache ends empty.
TEST(ResultCacheThreaded, ManyThreadsMeetExpiringAnswersAndTakeEachOutOnce) {
    ResultCache<Answer> cache;
    cache.Create(1);
    constexpr int kKeys = 256;
    std::vector<Md5Key> keys;
    for (int i = 0; i < kKeys; ++i) {
        keys.push_back(KeyOf(("expiring" + std::to_string(i)).c_str()));
        ASSERT_TRUE(cache.Store(keys.back(), Answer{i}, 1));
    }
    ASSERT_TRUE(cache.Store(KeyOf("stays"), Answer{-7}, 0));
    std::atomic<int> wrong{0};
    std::atomic<bool> allGone{false};
    auto reader = [&](int t, bool untilGone) {
        do {
            int found = 0;
            for (int i = 0; i < kKeys; ++i) {
                const int k = (i + t * 13) % kKeys;
                Answer out{-1};
                if (cache.Lookup(keys[k], &out)) {
                    ++found;
                    if (out.value != k) ++wrong;
                }
            }
            if (found == 0) allGone = true;
        } while (untilGone && !allGone);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t) threads.emplace_back(reader, t, true);
    // Short-lived threads beside them: their stripes go to later threads.
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> brief;
        for (int t = 0; t < 20; ++t) brief.emplace_back(reader, t, false);
        for (std::thread& thread : brief) thread.join();
    }
    EXPECT_TRUE(WaitFor([&] { return allGone.load(); }));
    allGone = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cache.RecordCount(), 1u);
    EXPECT_EQ(Read(cache, "stays"), -7);
}

}  // namespace
}  // namespace OrvexTest

namespace OrvexTest {
namespace {

using Orvex::TextResultCache;
constexpr uint64_t kOneMiB = 1048576;

// A text of length size that names i: unique per i, or the same for every i when shared.
std::string TextFor(int i, size_t size, bool shared) {
    std::string text = shared ? "shared" : "text" + std::to_string(i) + "-";
    text.resize(size, 'x');
    return text;
}

TEST(TextResultCacheTest, AddsPastTheSettingStayWithinItAndTheKeptEntriesAnswer) {
    struct Case {
        const char* name;
        size_t textSize;
        bool shared;
    };
    const Case cases[] = {
        {"long texts, each its own", 127, false},
        {"short texts, each its own", 12, false},
        {"long texts that repeat", 127, true},
        {"no texts", 0, true},
    };
    for (const Case& c : cases) {
        TextResultCache<Answer> cache;
        cache.Create(1, 16, 8);
        constexpr int kAdds = 60000;
        int added = 0;
        for (int i = 0; i < kAdds; ++i) {
            const std::string text = TextFor(i, c.textSize, c.shared);
            const std::string key = c.name + std::to_string(i);
            if (cache.Insert(KeyOf(key.c_str()), Answer{i}, text.data(), text.size(), 0)) ++added;
        }
        const uint64_t owned = cache.Core().OwnedBytes();
        EXPECT_LE(owned, kOneMiB) << c.name;
        // Refused only near the setting, not far below it, unless the record count came first
        // (small entries on a 32-bit target).
        uint32_t cap = 0;
        cache.Core().WithCacheLocked([&cap](icache* locked) { cap = locked->max_records; });
        EXPECT_TRUE(owned > kOneMiB * 9 / 10 || cache.RecordCount() == cap)
            << c.name << ": " << owned << " bytes, " << cache.RecordCount() << " of " << cap;
        EXPECT_LT(added, kAdds) << c.name;
        EXPECT_EQ(uint32_t(added), cache.RecordCount()) << c.name;
        int hits = 0;
        for (int i = 0; i < kAdds; ++i) {
            const std::string key = c.name + std::to_string(i);
            int32_t value = -1;
            std::string text;
            if (!cache.Lookup(KeyOf(key.c_str()), [&](const Answer& a, const char* t, size_t n) {
                    value = a.value;
                    text.assign(t, n);
                }))
                continue;
            ++hits;
            EXPECT_EQ(value, i) << c.name;
            EXPECT_EQ(text, TextFor(i, c.textSize, c.shared)) << c.name;
        }
        EXPECT_EQ(hits, added) << c.name;
    }
}

TEST(TextResultCacheTest, ARepeatedTextIsStoredOnceAndOutlivesItsFirstEntry) {
    TextResultCache<Answer> cache;
    cache.Create(1, 16, 8);
    const std::string group = "Trojan.Shared.Group";
    ASSERT_TRUE(cache.Insert(KeyOf("first"), Answer{1}, group.data(), group.size(), 0));
    ASSERT_TRUE(cache.Insert(KeyOf("second"), Answer{2}, group.data(), group.size(), 0));
    const std::string other = "Other";
    ASSERT_TRUE(cache.Insert(KeyOf("third"), Answer{3}, other.data(), other.size(), 0));
    size_t texts = 0;
    cache.Core().WithCacheLocked([&](icache*) { texts = cache.Core().Texts().Count(); });
    EXPECT_EQ(texts, 2u);
    cache.Core().WithCacheLocked([](icache* locked) {
        const Md5Key first = KeyOf("first");
        icache_remove(locked, &first);
    });
    std::string found;
    ASSERT_TRUE(cache.Lookup(KeyOf("second"),
                             [&](const Answer&, const char* t, size_t n) { found.assign(t, n); }));
    EXPECT_EQ(found, group);
    cache.Core().WithCacheLocked([](icache* locked) {
        const Md5Key second = KeyOf("second");
        icache_remove(locked, &second);
    });
    cache.Core().WithCacheLocked([&](icache*) { texts = cache.Core().Texts().Count(); });
    EXPECT_EQ(texts, 1u);  // the last entry took the shared text with it
}

TEST(ResultCacheTest, FixedRecordsPastTheSettingStayWithinIt) {
    ResultCache<Answer> cache;
    cache.Create(1);
    constexpr int kAdds = 60000;
    int added = 0;
    for (int i = 0; i < kAdds; ++i) {
        if (cache.Store(KeyOf(std::to_string(i).c_str()), Answer{i}, 0)) ++added;
    }
    EXPECT_LE(cache.Core().OwnedBytes(), kOneMiB);
    EXPECT_LT(added, kAdds);
    EXPECT_EQ(uint32_t(added), cache.RecordCount());
    int hits = 0;
    for (int i = 0; i < kAdds; ++i) {
        const int32_t value = Read(cache, std::to_string(i).c_str());
        if (value < 0) continue;
        ++hits;
        EXPECT_EQ(value, i);
    }
    EXPECT_EQ(hits, added);
}

TEST(ResultCacheTest, AFullCacheMakesRoomFromExpiredAnswersOnly) {
    ResultCache<Answer> cache;
    cache.Create(1);
    int added = 0;
    while (cache.Store(KeyOf(("old" + std::to_string(added)).c_str()), Answer{added}, 0)) ++added;
    ASSERT_GT(added, 0);
    // Full of live answers: a new one is refused and every old one stays.
    EXPECT_FALSE(cache.Store(KeyOf("new"), Answer{-2}, 0));
    EXPECT_EQ(cache.RecordCount(), uint32_t(added));
    cache.Core().WithCacheLocked(&OrvexTest::ExpireAllRecords);
    EXPECT_TRUE(cache.Store(KeyOf("new"), Answer{7}, 0));
    EXPECT_EQ(Read(cache, "new"), 7);
    EXPECT_EQ(cache.RecordCount(), 1u);
}

}  // namespace
}  // namespace OrvexTest

namespace OrvexTest {
namespace {

// The texts' bucket array grows with a large setting; a cache made again for a smaller one
// must not still carry it, or it starts past its setting and refuses every add for good.
TEST(TextResultCacheTest, ACacheMadeAgainForASmallerSettingStartsEmpty) {
    TextResultCache<Answer> cache;
    cache.Create(16, 16, 8);
    for (int i = 0; i < 400000; ++i) {
        const std::string text = TextFor(i, 12, false);
        if (!cache.Insert(KeyOf(std::to_string(i).c_str()), Answer{i}, text.data(), text.size(),
                          0))
            break;
    }
    ASSERT_GT(cache.Core().OwnedBytes(), 15 * kOneMiB);
    cache.Destroy();
    cache.Create(1, 16, 8);
    TextResultCache<Answer> fresh;
    fresh.Create(1, 16, 8);
    EXPECT_EQ(cache.Core().OwnedBytes(), fresh.Core().OwnedBytes());
    const std::string text = "Trojan.After";
    EXPECT_TRUE(cache.Insert(KeyOf("after"), Answer{1}, text.data(), text.size(), 0));
    int32_t value = -1;
    EXPECT_TRUE(cache.Lookup(KeyOf("after"), [&](const Answer& a, const char*, size_t) {
        value = a.value;
    }));
    EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace OrvexTest

namespace OrvexTest {
namespace {

// Readers copy texts shared by several entries while a writer ages every entry and stores it
// again: the entry the text came from goes, its text stays for the others or is made anew, and a
// reader never meets a freed text or another key's one (ASan and TSan watch this run).
TEST(TextResultCacheThreaded, ReadersOfSharedTextsBesideExpiryAndNewEntries) {
    TextResultCache<Answer> cache;
    cache.Create(1, 16, 8);
    constexpr int kKeys = 64, kRounds = 300;
    auto textOf = [](int k) { return "Trojan.Group" + std::to_string(k % 4) + std::string(40, 'g'); };
    std::vector<Md5Key> keys;
    for (int k = 0; k < kKeys; ++k) keys.push_back(KeyOf(("shared" + std::to_string(k)).c_str()));
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            while (!done) {
                for (int i = 0; i < kKeys; ++i) {
                    const int k = (i + t * 11) % kKeys;
                    std::string text;
                    int32_t value = -1;
                    if (cache.Lookup(keys[k], [&](const Answer& a, const char* chars, size_t size) {
                            value = a.value;
                            text.assign(chars, size);
                        }) &&
                        (value != k || text != textOf(k)))
                        ++wrong;
                }
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string text = textOf(k);
            cache.Insert(keys[k], Answer{k}, text.data(), text.size(), 0);
        }
        cache.Core().WithCacheLocked(&OrvexTest::ExpireAllRecords);
    }
    done = true;
    for (std::thread& thread : readers) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace OrvexTest
