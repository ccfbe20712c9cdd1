// Random sequences of icache calls checked against a plain map with expiry: results, errno,
// which data the destructor gets (each exactly once, when its record leaves), and the counts of
// icache_analyze. Keys crowd into a few buckets, so long chains and their overflow records are
// taken out, refilled and recycled in every order. Expiry is simulated by ageing single records
// as the test helper does for whole caches.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/icache.h"

namespace Orvex {
namespace {

// Ties a data pointer in the cache to its entry in the model. Ids are compared instead of
// addresses, because malloc may hand out a freed address again.
struct Item {
    int id;
};

// Ids destroyed since the last check. It is global because the callback receives nothing but the
// data pointer, and ExpectDestroyed empties it after each comparison.
std::vector<int> g_destroyedIds;
// Frees what NewItem allocated, so an item the cache has accepted must not be freed by the test as
// well.
void DestroyItem(void* data) {
    g_destroyedIds.push_back(static_cast<Item*>(data)->id);
    free(data);
}

Item* NewItem(int id) {
    Item* item = static_cast<Item*>(malloc(sizeof(Item)));
    item->id = id;
    return item;
}

using KeyPair = std::pair<uint64_t, uint64_t>;

// Mirrors one record of the cache. An expired one stays in the map until a lookup, a removal, a
// purge or an add to a full cache takes it out, as it does in the cache.
struct ModelRecord {
    int id;
    bool expired;
};

// Applies each operation to the cache and to m_model and compares result, errno and destroyed ids.
// Between steps both hold the same keys, expired ones included, and each later check relies on
// that.
class IcacheModel {
  public:
    IcacheModel(uint32_t cap, uint64_t seed) : m_random(seed), m_cap(cap) {
        g_destroyedIds.clear();
        m_cache = icache_create(cap);
        EXPECT_NE(m_cache, nullptr);
        EXPECT_EQ(icache_set_data_destructor(m_cache, DestroyItem), 0);
    }
    ~IcacheModel() {
        g_destroyedIds.clear();
        icache_destroy(m_cache);
        // Every live record's data, and nothing else, goes to the destructor.
        std::multiset<int> got(g_destroyedIds.begin(), g_destroyedIds.end());
        // The cache destroys in an order of its own, so both sides are compared as multisets;
        // unlike sets, these also reveal an id destroyed twice.
        std::multiset<int> want;
        for (const auto& entry : m_model) want.insert(entry.second.id);
        EXPECT_EQ(got, want);
        g_destroyedIds.clear();
    }

    void Step() {
        const KeyPair key = PickKey();
        const Md5Key md5{{key.first, key.second}};
        // The number from 0 to 99 sets the mix: 35 adds, 20 lookups, 10 peeks, 13 removals, 14
        // expiries, 4 purges, 1 resize and 1 full check in 100; for 97 and 98 the count check
        // below is all that runs.
        const int op = Pick(100);
        if (op < 35) {
            Add(md5, key);
        } else if (op < 55) {
            Lookup(md5, key);
        } else if (op < 65) {
            Peek(md5, key);
        } else if (op < 78) {
            Remove(md5, key);
        } else if (op < 92) {
            Expire(md5, key);
        } else if (op < 96) {
            Purge();
        } else if (op < 97) {
            Resize();
        } else if (op == 99) {
            CheckContents();
        }
        ASSERT_EQ(m_cache->record_count, m_model.size());
    }

    void CheckContents() {
        // The map catches a key held twice, as emplace then fails. With equal sizes, finding each
        // key of the model proves that both sides hold the same keys.
        std::map<KeyPair, int> found;
        IcacheForEachRecord(m_cache, [&](icache_record& record) {
            const KeyPair key{record.key.word[0], record.key.word[1]};
            EXPECT_TRUE(found.emplace(key, static_cast<Item*>(record.data)->id).second)
                << "a key is held twice";
        });
        ASSERT_EQ(found.size(), m_model.size());
        for (const auto& entry : m_model) {
            auto it = found.find(entry.first);
            ASSERT_NE(it, found.end());
            EXPECT_EQ(it->second, entry.second.id);
        }
        icache_stats stats;
        ASSERT_EQ(icache_analyze(m_cache, &stats), 0);
        EXPECT_EQ(stats.record_count, m_model.size());
        EXPECT_EQ(stats.bucket_count, m_cache->bucket_count);
        EXPECT_EQ(stats.max_records, m_cap);
        // Records that leave are kept for reuse, so this figure follows the largest count ever
        // reached, not the present one.
        EXPECT_EQ(stats.allocated_records, m_highWater);
        uint64_t chained = 0;
        uint32_t used = 0;
        for (uint32_t length = 1; length <= 10; ++length) {
            // Slot length - 1 counts the chains of that length: two chains of 1 and one of 3 give
            // slots 2, 0, 1, hence 5 records in 3 used buckets.
            chained += uint64_t(length) * stats.chain_lengths[length - 1];
            used += stats.chain_lengths[length - 1];
        }
        EXPECT_EQ(used, stats.used_buckets);
        // The last slot also takes chains longer than ten, which the sum above counts as ten, so
        // the total is exact just when that slot is 0.
        if (stats.chain_lengths[9] == 0) {
            EXPECT_EQ(chained, m_model.size());
        }
        for (uint32_t b = 0; b < m_cache->bucket_count; ++b)
            IcacheForEachInChain(m_cache, m_cache->buckets[b], [&](icache_record& record) {
                // A record in another bucket would never be found by its key; this matters most
                // after a resize, which changes the modulus.
                EXPECT_EQ(record.key.word[1] % m_cache->bucket_count, b);
            });
    }

  private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Keys that share word 1 modulo small primes land in the same few buckets of every table
    // size; a share of keys differ only in word 0, so word 1 alone never tells them apart.
    KeyPair PickKey() {
        const uint64_t word0 = uint64_t(Pick(6));
        const int kind = Pick(4);
        // Word 1 is a multiple of two table sizes at once. The largest, 3 times nearly 2^61, still
        // fits 64 bits.
        if (kind == 0) return {word0, uint64_t(Pick(4)) * 2147483647ull * 1073741789ull};
        // Multiples of 251 all fall into bucket 0 of the smallest table: 6 times 40 gives 240 keys
        // for one chain. Adding 100 to word 0 keeps them apart from the other kinds.
        if (kind == 1) return {word0 + 100, uint64_t(Pick(40)) * 251};
        return {uint64_t(Pick(3)), uint64_t(Pick(2000))};
    }

    // An empty list states that nothing was destroyed. Clearing at the end makes the next check
    // see its own operation alone.
    void ExpectDestroyed(std::vector<int> ids) {
        std::multiset<int> got(g_destroyedIds.begin(), g_destroyedIds.end());
        EXPECT_EQ(got, std::multiset<int>(ids.begin(), ids.end()));
        g_destroyedIds.clear();
    }

    std::vector<int> DropExpired() {
        std::vector<int> ids;
        for (auto it = m_model.begin(); it != m_model.end();) {
            if (it->second.expired) {
                ids.push_back(it->second.id);
                it = m_model.erase(it);
            } else {
                ++it;
            }
        }
        return ids;
    }

    // The order of the checks is the cache's own: a held key gives 1, even if it has expired or
    // the cache is full; then a full cache purges and gives -1 if nothing had expired. After 1 or
    // -1 the item still belongs to the caller, which frees it here.
    void Add(const Md5Key& md5, const KeyPair& key) {
        Item* item = NewItem(++m_nextId);
        // Zero asks for the default lifetime; otherwise it is 3600 to 103599 seconds. Neither runs
        // out during the test, so records expire through Expire alone.
        const uint32_t ttl = Pick(2) == 0 ? 0 : 3600 + Pick(100000);
        errno = 0;
        const int result = icache_add(m_cache, &md5, item, ttl);
        if (m_model.count(key) != 0) {
            EXPECT_EQ(result, 1);
            free(item);
            ExpectDestroyed({});
            return;
        }
        std::vector<int> purged;
        // With cap 0 the empty model already counts as full, so adds are refused until a resize
        // raises the cap.
        if (m_model.size() >= m_cap) {
            purged = DropExpired();
            if (purged.empty()) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(errno, ENOMEM);
                free(item);
                ExpectDestroyed({});
                return;
            }
        }
        EXPECT_EQ(result, 0);
        if (result != 0) free(item);
        ExpectDestroyed(purged);
        m_model[key] = ModelRecord{item->id, false};
        if (m_model.size() > m_highWater) m_highWater = uint32_t(m_model.size());
    }

    void Lookup(const Md5Key& md5, const KeyPair& key) {
        // Starting from EINTR shows that the 0 seen afterwards was written by the call.
        errno = EINTR;
        void* data = icache_lookup(m_cache, &md5);
        EXPECT_EQ(errno, 0);
        auto it = m_model.find(key);
        if (it == m_model.end()) {
            EXPECT_EQ(data, nullptr);
            ExpectDestroyed({});
        } else if (it->second.expired) {
            EXPECT_EQ(data, nullptr);
            // Meeting an expired record takes it out and destroys its data, so the next lookup of
            // this key is a plain miss.
            ExpectDestroyed({it->second.id});
            m_model.erase(it);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(static_cast<Item*>(data)->id, it->second.id);
            ExpectDestroyed({});
        }
    }

    // Unlike Lookup, this leaves errno, the expired record and the data as they were. The flag
    // starts as true, so the false expected for an absent or live key has to come from the call.
    void Peek(const Md5Key& md5, const KeyPair& key) {
        bool expired = true;
        errno = EINTR;
        void* data = icache_peek(m_cache, &md5, &expired);
        EXPECT_EQ(errno, EINTR);
        auto it = m_model.find(key);
        if (it == m_model.end()) {
            EXPECT_EQ(data, nullptr);
            EXPECT_FALSE(expired);
        } else if (it->second.expired) {
            EXPECT_EQ(data, nullptr);
            EXPECT_TRUE(expired);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(static_cast<Item*>(data)->id, it->second.id);
            EXPECT_FALSE(expired);
        }
        ExpectDestroyed({});
    }

    void Remove(const Md5Key& md5, const KeyPair& key) {
        errno = EINTR;
        const int result = icache_remove(m_cache, &md5);
        EXPECT_EQ(errno, 0);
        auto it = m_model.find(key);
        if (it == m_model.end()) {
            EXPECT_EQ(result, 1);
            ExpectDestroyed({});
        } else {
            // Expiry plays no part here: an expired record is removed with 0, like a live one.
            EXPECT_EQ(result, 0);
            ExpectDestroyed({it->second.id});
            m_model.erase(it);
        }
    }

    // The record of the key reads as expired from now on, as if its time had passed.
    void Expire(const Md5Key& md5, const KeyPair& key) {
        auto it = m_model.find(key);
        if (it == m_model.end()) return;
        int seen = 0;
        const icache_bucket& bucket = m_cache->buckets[md5.word[1] % m_cache->bucket_count];
        IcacheForEachInChain(m_cache, bucket, [&](icache_record& record) {
            if (record.data != nullptr && record.key.word[0] == md5.word[0] &&
                record.key.word[1] == md5.word[1]) {
                record.expires = 0;
                ++seen;
            }
        });
        // Zero would mean that the cache lost the key, two that it holds it twice.
        ASSERT_EQ(seen, 1);
        // Lowered together with the record, so that the cache-wide value is not later than the
        // record's own.
        m_cache->earliest_expiry = 0;
        it->second.expired = true;
    }

    void Purge() {
        errno = EINTR;
        const int removed = icache_purge(m_cache);
        std::vector<int> ids = DropExpired();
        EXPECT_EQ(removed, int(ids.size()));
        // A purge that finds nothing returns 0 and sets ENOMEM; one that removes something sets
        // errno to 0.
        EXPECT_EQ(errno, ids.empty() ? ENOMEM : 0);
        ExpectDestroyed(ids);
    }

    void Resize() {
        const uint32_t before = m_cache->bucket_count;
        const uint32_t cap = m_cap + uint32_t(Pick(600));
        errno = EINTR;
        EXPECT_EQ(icache_resize(m_cache, cap), 0);
        EXPECT_EQ(errno, 0);
        if (cap > m_cap) m_cap = cap;
        // The table grows or stays but never shrinks, so the larger of the old and the calculated
        // size is expected.
        EXPECT_EQ(m_cache->bucket_count, std::max(before, icache_calc_bucket_count(cap)));
        ExpectDestroyed({});
        CheckContents();
    }

    std::mt19937_64 m_random;
    icache* m_cache = nullptr;
    uint32_t m_cap;
    uint32_t m_highWater = 0;
    int m_nextId = 0;
    std::map<KeyPair, ModelRecord> m_model;
};

TEST(IcacheModel, RandomCallsMatchAMapWithExpiry) {
    // Caps around the full mark of a table of 251 buckets, below and above it, and a cap small
    // enough that adds keep meeting the purge.
    const uint32_t caps[] = {0, 1, 40, 251, 300, 700, 2000};
    for (uint32_t cap : caps) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "cap " << cap << " seed " << seed);
            // The caps are all below 7919, so each of the 28 runs has its own seed: cap 40 with
            // seed 2 gives 15878.
            IcacheModel model(cap, seed * 7919 + cap);
            for (int step = 0; step < 5000; ++step) {
                model.Step();
                // A failed ASSERT leaves just the helper it stands in. Going on with cache and
                // model out of step would report the same fault again and again.
                if (testing::Test::HasFatalFailure()) return;
            }
            model.CheckContents();
        }
        if (testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace Orvex
