// icache beside std::unordered_map on the same MD5 keys: filling a table of N entries, and
// looking every key up in a full one, in an order unrelated to the order of insertion (as a
// result cache meets them). The cache reads the clock on every hit to honour each record's
// expiry; the expiring map does the same, so it shows what that read costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <unordered_map>
#include <vector>

#include "RatioReporter.h"
#include "core/Md5.h"
#include "orvex/icache.h"

namespace {

struct KeyHash {
    // Digest words are uniform already; the cache picks its bucket from word 1 as well.
    size_t operator()(const Orvex::Md5Key& key) const { return size_t(key.word[1]); }
};
using Map = std::unordered_map<Orvex::Md5Key, void*, KeyHash>;
// The payload with an absolute expiry in seconds since the epoch, on the same scale as time(), so
// a hit is checked with one comparison.
struct Expiring {
    void* data;
    int64_t expires;
};
using ExpiringMap = std::unordered_map<Orvex::Md5Key, Expiring, KeyHash>;

// Every cache entry points at the static g_payload, which was never allocated, so the destructor
// given to the cache must free nothing.
void KeepData(void*) {}
int g_payload;

// Key i is the MD5 of the bytes of i, so a key keeps its value when a larger count rebuilds the
// table. The vector never shrinks: after a request for 1000000 keys, one for 10000 still returns a
// million, so callers must stop at count themselves. Growing may move the storage, which ends
// references to elements taken earlier.
const std::vector<Orvex::Md5Key>& Keys(size_t count) {
    static std::vector<Orvex::Md5Key> keys;
    if (keys.size() < count) {
        keys.resize(count);
        for (size_t i = 0; i < count; ++i) Orvex::md5_strtokey(&i, sizeof i, &keys[i]);
    }
    return keys;
}

// The same keys, shuffled.
std::vector<Orvex::Md5Key> LookupOrder(size_t count) {
    const auto& keys = Keys(count);
    std::vector<Orvex::Md5Key> order(keys.begin(), keys.begin() + count);
    // The fixed seed gives the same order for the same count, so the cache and both maps are asked
    // for identical key sequences.
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    return order;
}

// The caller owns the cache and must release it with icache_destroy.
icache* FilledCache(size_t count) {
    icache* cache = icache_create(uint32_t(count));
    icache_set_data_destructor(cache, KeepData);
    const auto& keys = Keys(count);
    for (size_t i = 0; i < count; ++i) icache_add(cache, &keys[i], &g_payload, 0);
    return cache;
}

Map FilledMap(size_t count) {
    Map map;
    // Buckets for all entries are allocated up front, so no rehash happens during the fill.
    map.reserve(count);
    const auto& keys = Keys(count);
    for (size_t i = 0; i < count; ++i) map.emplace(keys[i], &g_payload);
    return map;
}

void BM_IcacheAdd(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    // Computes the digests before the timed loop; the call inside FilledCache then finds them
    // ready.
    Keys(count);
    for (auto _ : state) {
        icache* cache = FilledCache(count);
        benchmark::DoNotOptimize(cache);
        state.PauseTiming();
        icache_destroy(cache);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * count));
}

void BM_MapAdd(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    Keys(count);
    for (auto _ : state) {
        // On the heap so that the delete can fall in the paused section; a local map would be
        // destroyed at the end of the loop body, after timing has resumed.
        Map* map = new Map(FilledMap(count));
        benchmark::DoNotOptimize(map);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * count));
}

void BM_IcacheLookup(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    const auto keys = LookupOrder(count);
    icache* cache = FilledCache(count);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(icache_lookup(cache, &keys[i]));
        // Wraps with a comparison instead of a division in the timed loop. All count keys are
        // asked for once before the first repeats.
        if (++i == count) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    icache_destroy(cache);
}

void BM_MapLookup(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    const auto keys = LookupOrder(count);
    const Map map = FilledMap(count);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(keys[i]));
        if (++i == count) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ExpiringMapLookup(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    const auto keys = LookupOrder(count);
    ExpiringMap map;
    map.reserve(count);
    // A day ahead, so entries stay valid through the run and lookups take the full hit path.
    const int64_t expires = int64_t(time(nullptr)) + 86400;
    for (size_t i = 0; i < count; ++i) map.emplace(Keys(count)[i], Expiring{&g_payload, expires});
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        void* data = nullptr;
        // The clock is read only after a key is found, and the end() test must come first because
        // it guards the dereference.
        if (it != map.end() && int64_t(time(nullptr)) < it->second.expires) data = it->second.data;
        benchmark::DoNotOptimize(data);
        if (++i == count) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_IcacheAdd)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAdd)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcacheLookup)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_MapLookup)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_ExpiringMapLookup)->Arg(10000)->Arg(1000000);

int main(int argc, char** argv) {
    // Run names are the function name, a slash and the Arg value, so a changed Arg above needs the
    // same change here.
    return OrvexBench::RunWithRatios(
        argc, argv,
        {
            {"add 10k, icache / map", "BM_IcacheAdd/10000", "BM_MapAdd/10000", ""},
            {"add 1M, icache / map", "BM_IcacheAdd/1000000", "BM_MapAdd/1000000", ""},
            {"lookup 10k, icache / map", "BM_IcacheLookup/10000", "BM_MapLookup/10000", ""},
            {"lookup 1M, icache / map", "BM_IcacheLookup/1000000", "BM_MapLookup/1000000", "",
             "", "<= 0.7"},
            {"lookup 10k, icache / expiring map", "BM_IcacheLookup/10000",
             "BM_ExpiringMapLookup/10000", ""},
            {"lookup 1M, icache / expiring map", "BM_IcacheLookup/1000000",
             "BM_ExpiringMapLookup/1000000", ""},
        });
}
