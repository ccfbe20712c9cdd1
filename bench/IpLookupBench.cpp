// The IP lookups answered locally, per address: GetIpThreatInfo answered from the local database
// and GetIpReputationInfo answered from the reputation cache, each synchronously (the task on
// the caller's stack) and with a callback (a queued task; without a thread pool or a poller it
// completes inside the call), in batches of 1 and of 64 addresses, on 1 and 4 host threads.
// Beside each, the IpDb call that answers one address directly (GetClassification,
// GetReputation), so the ratio shows what the exported function costs on top of the search.
// The ratios are printed at the end; the exit status is 1 when a lookup was not answered.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "ip/IpClassification.h"
#include "ip/IpDb.h"
#include "orvex/ConfigData.h"
#include "orvex/Frame.h"
#include "orvex/IpLookup.h"

namespace {

using Orvex::IpDb;
using Orvex::IpInfo;

constexpr uint32_t kFirstAddress = 0x01000000u;  // 1.0.0.0: public, above every private block
constexpr uint32_t kSpacing = 256;               // one /28 record per 256 addresses
constexpr size_t kDatabaseRecords = 200000;
constexpr size_t kCachedAddresses = 4096;  // within the largest reputation cache setting
constexpr uint16_t kCacheEntries = 8192;
constexpr int32_t kForeverSeconds = 0x7fffffff;

uint32_t AddressOf(size_t i) {
    return kFirstAddress + static_cast<uint32_t>(i) * kSpacing + 5;
}

// The library started for IP lookups without a service: every answer is local.
bool StartLibrary() {
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 0;
    data.OrvexServer = "127.0.0.1";
    data.OrvexPort = 9;
    data.ThreadPoolSize = 0;
    data.EnableUrl = data.EnableMd5 = data.EnablePhishing = data.EnableMobile = 0;
    data.EnableCDB = data.EnableZadurOzezo = data.EnableUrlDb = data.EnableIpDb = 0;
    data.EnableIp = 1;
    data.CloudLookups = 1;
    data.IpRepCacheSize = kCacheEntries;
    data.IpGeoCacheSize = 0;
    Orvex::SetConfigurationData(&data);
    if (!Orvex::Initialize()) return false;

    auto list = std::make_shared<Orvex::IpClassificationList>();
    list->reserve(kDatabaseRecords);
    for (size_t i = 0; i < kDatabaseRecords; ++i) {
        list->push_back(Orvex::IpClassification(AddressOf(i) & ~0xfu, 28, 1u << (i % 32),
                                                static_cast<uint8_t>(i)));
    }
    list->sort();
    IpDb::Instance().SetDatabase(list, 1, 0, 0xffffffffu);

    for (size_t i = 0; i < kCachedAddresses; ++i) {
        IpInfo answer;
        answer.ip = AddressOf(i * 7);
        answer.threat_mask = 4;
        answer.reputation = 30;
        answer.reputationdata = std::make_shared<Orvex::IpReputationData>();
        answer.reputationdata->expires = kForeverSeconds;
        IpDb::Instance().AddReputation(answer);
    }
    return IpDb::Instance().ReputationCacheCount() == kCachedAddresses;
}

// Set when a lookup was not answered locally; the program then exits with 1.
std::atomic<bool> g_failed{false};

void OnLookup(IpInfo*, uint32_t) {}

using Lookup = bool (*)(IpInfo*, uint32_t, Orvex::IpLookupCallback);

// One lookup of `batch` addresses per iteration; the records are reset between calls, as a host
// hands in fresh ones. addressOf(n) gives the n-th address this thread asks about.
template <typename AddressOf>
void RunLookups(benchmark::State& state, Lookup lookup, bool callback, AddressOf addressOf,
                int32_t expected) {
    const size_t batch = static_cast<size_t>(state.range(0));
    std::vector<IpInfo> records(batch);
    size_t n = static_cast<size_t>(state.thread_index()) * 977;
    for (auto _ : state) {
        for (IpInfo& record : records) {
            record.ip = addressOf(n++);
            record.status = Orvex::StatusPending;
        }
        if (!lookup(records.data(), static_cast<uint32_t>(batch), callback ? &OnLookup : nullptr) ||
            records[0].status != expected) {
            g_failed = true;
            state.SkipWithError("a lookup was not answered locally");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}

uint32_t DatabaseAddress(size_t n) {
    return AddressOf(n % kDatabaseRecords);
}
uint32_t CachedAddress(size_t n) {
    return AddressOf((n % kCachedAddresses) * 7);
}

void BM_ThreatFromDatabase(benchmark::State& state) {
    RunLookups(state, &Orvex::GetIpThreatInfo, false, DatabaseAddress, Orvex::StatusLocalDb);
}
void BM_ThreatFromDatabaseCallback(benchmark::State& state) {
    RunLookups(state, &Orvex::GetIpThreatInfo, true, DatabaseAddress, Orvex::StatusLocalDb);
}
void BM_ReputationFromCache(benchmark::State& state) {
    RunLookups(state, &Orvex::GetIpReputationInfo, false, CachedAddress, Orvex::StatusCache);
}
void BM_ReputationFromCacheCallback(benchmark::State& state) {
    RunLookups(state, &Orvex::GetIpReputationInfo, true, CachedAddress, Orvex::StatusCache);
}

// The direct answers for one address each.
void BM_GetClassification(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.thread_index()) * 977;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IpDb::Instance().GetClassification(DatabaseAddress(n++), true));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
void BM_GetReputation(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.thread_index()) * 977;
    IpInfo record;
    for (auto _ : state) {
        record.ip = CachedAddress(n++);
        benchmark::DoNotOptimize(IpDb::Instance().GetReputation(record));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

constexpr int kThreadCounts[] = {1, 4};

void Register() {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
        bool batched;
    } benchmarks[] = {
        {"BM_ThreatFromDatabase", BM_ThreatFromDatabase, true},
        {"BM_ThreatFromDatabaseCallback", BM_ThreatFromDatabaseCallback, true},
        {"BM_GetClassification", BM_GetClassification, false},
        {"BM_ReputationFromCache", BM_ReputationFromCache, true},
        {"BM_ReputationFromCacheCallback", BM_ReputationFromCacheCallback, true},
        {"BM_GetReputation", BM_GetReputation, false},
    };
    for (const auto& b : benchmarks) {
        for (int threads : kThreadCounts) {
            benchmark::internal::Benchmark* registered =
                benchmark::RegisterBenchmark(b.name, b.run)->Threads(threads)->UseRealTime();
            if (b.batched) registered->Arg(1)->Arg(64);
        }
    }
}

// "<name>[/<batch>]/real_time/threads:<n>" as the console prints it.
std::string Name(const char* name, int batch, int threads) {
    std::string text = name;
    if (batch > 0) text += "/" + std::to_string(batch);
    return text + "/real_time/threads:" + std::to_string(threads);
}

std::vector<OrvexBench::Ratio> Ratios() {
    std::vector<OrvexBench::Ratio> ratios;
    const struct {
        const char* label;
        const char* lookup;
        const char* direct;
    } pairs[] = {
        {"GetIpThreatInfo / GetClassification", "BM_ThreatFromDatabase", "BM_GetClassification"},
        {"GetIpThreatInfo with a callback / GetClassification", "BM_ThreatFromDatabaseCallback",
         "BM_GetClassification"},
        {"GetIpReputationInfo / GetReputation", "BM_ReputationFromCache", "BM_GetReputation"},
        {"GetIpReputationInfo with a callback / GetReputation", "BM_ReputationFromCacheCallback",
         "BM_GetReputation"},
    };
    for (const auto& pair : pairs) {
        for (int threads : kThreadCounts) {
            for (int batch : {1, 64}) {
                // The threat lookups on 4 threads should cost little over the bare search: one
                // address a call at least 0.8 of it, a batch of 64 (one call for 64) at least as
                // fast.
                const bool aimed = threads == 4 && pair.lookup == std::string("BM_ThreatFromDatabase");
                ratios.push_back({std::string(pair.label) + ", batch " + std::to_string(batch) +
                                      ", " + std::to_string(threads) + " thread(s), addresses/s",
                                  Name(pair.lookup, batch, threads), Name(pair.direct, 0, threads),
                                  "items_per_second", "",
                                  aimed ? (batch == 1 ? ">= 0.8" : ">= 1.0") : ""});
            }
        }
    }
    // How the lookups scale with the host's threads.
    const struct {
        const char* label;
        const char* name;
        int batch;
    } scaling[] = {
        {"GetIpThreatInfo, batch 1", "BM_ThreatFromDatabase", 1},
        {"GetIpThreatInfo, batch 64", "BM_ThreatFromDatabase", 64},
        {"GetIpThreatInfo with a callback, batch 1", "BM_ThreatFromDatabaseCallback", 1},
        {"GetClassification", "BM_GetClassification", 0},
        {"GetReputation (cache hits)", "BM_GetReputation", 0},
    };
    for (const auto& row : scaling) {
        // Hits of the reputation cache write no shared memory, so 4 threads answer at least 3
        // times as many as one.
        const bool aimed = row.name == std::string("BM_GetReputation");
        ratios.push_back({std::string(row.label) + ", 4 threads / 1 thread, addresses/s",
                          Name(row.name, row.batch, 4), Name(row.name, row.batch, 1),
                          "items_per_second", "", aimed ? ">= 3" : ""});
    }
    return ratios;
}

}  // namespace

int main(int argc, char** argv) {
    if (!StartLibrary()) {
        std::fprintf(stderr, "IpLookupBench: the library did not start\n");
        Orvex::Shutdown();
        return 1;
    }
    Register();
    const int result = OrvexBench::RunWithRatios(argc, argv, Ratios());
    Orvex::Shutdown();
    return result != 0 || g_failed ? 1 : 0;
}
