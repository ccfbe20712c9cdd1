// The local URL database and the info cache. Loading generated databases of 1 M and 5 M records
// (time, resident and peak memory, bytes per record beside the 16-byte key each must hold);
// lookups of URLs by their prefixes against a database, beside the same records in a
// std::unordered_map, and against a full info cache; on 1 and 4 threads.
//
// Every database record is a host "siteN.com" covering everything under it; each looked-up URL
// is "siteN.com/a/b/page.html", so a lookup tries four prefixes and the last one answers.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "RatioReporter.h"
#include "bench/ProcessMemory.h"
#include "core/Configuration.h"
#include "core/StringUtil.h"
#include "orvex/Md5.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "url/LcpParse.h"
#include "url/TldCache.h"
#include "url/UrlCache.h"
#include "url/UrlDb.h"

namespace {

using Orvex::Md5Key;
using Orvex::UrlCache;
using Orvex::UrlDb;
using Orvex::UrlInfo;
using Orvex::UrlInfoRequest;

constexpr size_t kKeyBytes = 16;
constexpr size_t kLookupUrls = 1 << 16;

std::string Host(size_t i) {
    return "site" + std::to_string(i) + ".com";
}

std::string Url(size_t i) {
    return Host(i) + "/a/b/page.html";
}

OrvexTest::TempDir& Dir() {
    static OrvexTest::TempDir dir;
    return dir;
}

// Writes (once per size) a database of count host records with an a1cat marker, a reputation
// and two categories each.
const std::string& DatabaseFile(size_t count) {
    static std::map<size_t, std::string> files;
    std::string& path = files[count];
    if (!path.empty()) return path;
    std::vector<OrvexTest::FixtureKey> keys(count);
    for (size_t i = 0; i < count; ++i) keys[i] = OrvexTest::FixtureKeyOf(Host(i));
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.word0 != b.word0 ? a.word0 < b.word0 : a.word1 < b.word1;
    });
    const uint16_t codes[] = {0x8001, 0x8000 | (84 << 8) | 60, 0x8000 | (5 << 8) | 90,
                              (12 << 8) | 40};
    path = Dir().File("bench_" + std::to_string(count) + "_1.1");
    OrvexTest::UrlDbWriter writer;
    writer.Open(path, OrvexTest::UrlDbOptions(), static_cast<long long>(count));
    for (const auto& key : keys) writer.Add(key, codes, sizeof(codes) / sizeof(codes[0]));
    writer.Close();
    return path;
}

using OrvexBench::ResetPeak;
using OrvexBench::StatusKiB;

void BM_LoadDatabase(benchmark::State& state) {
    size_t count = static_cast<size_t>(state.range(0));
    const std::string& path = DatabaseFile(count);
    long residentKiB = 0;
    long peakKiB = 0;
    size_t mapped = 0;
    for (auto _ : state) {
        long before = StatusKiB("VmRSS:");
        ResetPeak();
        UrlDb db;
        if (!db.Load(path) || db.GetCount() != count) state.SkipWithError("load failed");
        residentKiB = StatusKiB("VmRSS:") - before;
        peakKiB = StatusKiB("VmHWM:") - before;
        mapped = db.GetMemoryBytes();
    }
    state.counters["records"] = static_cast<double>(count);
    state.counters["resident_MiB"] = residentKiB / 1024.0;
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["bytes_per_record"] = static_cast<double>(mapped) / count;
    state.counters["key_bytes"] = kKeyBytes;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_LoadDatabase)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

constexpr size_t kLookupRecords = 1000000;
constexpr uint16_t kInfoCacheMiB = 20;

// URLs of hosts below count, in an order unrelated to the order of the keys.
std::vector<std::string> LookupTexts(size_t count) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < kLookupUrls; ++i) texts.push_back(Url((i * 2654435761u) % count));
    return texts;
}

const std::vector<std::string>& DatabaseTexts() {
    static const std::vector<std::string> texts = LookupTexts(kLookupRecords);
    return texts;
}

// As many URLs as the info cache holds when it is full.
size_t CachedCount() {
    return Orvex::ResultCache<UrlInfo>::RecordCountFor(kInfoCacheMiB);
}

const std::vector<std::string>& CacheTexts() {
    static const std::vector<std::string> texts = LookupTexts(CachedCount());
    return texts;
}

void Setup(size_t infoCacheMiB) {
    Orvex::TldCache::Instance().LoadSuffixList("");
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 1;
    data.UrlCacheSizeMBytes = static_cast<uint16_t>(infoCacheMiB);
    Orvex::Configuration::Instance().SetConfigParams(data);
    UrlCache::Instance().Clear();
    UrlCache::Instance().Initialize();
}

void Lookups(benchmark::State& state, const std::vector<std::string>& texts) {
    UrlInfoRequest request;
    size_t next = static_cast<size_t>(state.thread_index()) * 7919;
    size_t answered = 0;
    for (auto _ : state) {
        const std::string& text = texts[next++ % texts.size()];
        request.status = Orvex::StatusPending;
        answered += UrlCache::Instance().Lookup(&request, text.c_str());
    }
    if (answered != static_cast<size_t>(state.iterations()))
        state.SkipWithError("a lookup found no answer");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// UrlCache::Lookup with a 1 M-record database in place and no info cache: the prefixes, their
// MD5 keys and one binary search per prefix.
void BM_DatabaseLookup(benchmark::State& state) {
    if (state.thread_index() == 0) {
        Setup(0);
        UrlCache::Instance().LoadDatabase(DatabaseFile(kLookupRecords));
    }
    Lookups(state, DatabaseTexts());
}
BENCHMARK(BM_DatabaseLookup)->Threads(1)->Threads(4)->UseRealTime();

// The same prefixes and keys against the same records in a std::unordered_map (no locks,
// decoded records): what the binary search costs beside hashing.
struct KeyHash {
    size_t operator()(const Md5Key& key) const { return static_cast<size_t>(key.word[1]); }
};
using RecordMap = std::unordered_map<Md5Key, UrlInfo, KeyHash>;

struct Records {
    RecordMap map;
    double bytesPerRecord = 0;
};

Records MakeRecords() {
    Records records;
    size_t before = mallinfo2().uordblks;
    records.map.reserve(kLookupRecords);
    UrlInfo info;
    info.flags = Orvex::kUrlInfoA1Cat;
    for (size_t i = 0; i < kLookupRecords; ++i) {
        Md5Key key;
        std::string host = Host(i);
        Orvex::md5_strtokey(host.data(), host.size(), &key);
        records.map.emplace(key, info);
    }
    records.bytesPerRecord =
        static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(kLookupRecords);
    return records;
}

void BM_UnorderedMapLookup(benchmark::State& state) {
    static const Records records = MakeRecords();
    if (state.thread_index() == 0) Orvex::TldCache::Instance().LoadSuffixList("");
    const std::vector<std::string>& texts = DatabaseTexts();
    size_t next = static_cast<size_t>(state.thread_index()) * 7919;
    size_t answered = 0;
    char candidate[Orvex::LcpParse::kLcpBufferBytes];
    for (auto _ : state) {
        const std::string& text = texts[next++ % texts.size()];
        unsigned points = 0;
        Orvex::LcpParse prefixes(text.c_str(), UrlCache::kDefaultLcpLimit, points);
        while (prefixes.GetLcp(candidate)) {
            Md5Key key;
            Orvex::md5_strtokey(candidate, strlen(candidate), &key);
            if (records.map.find(key) != records.map.end()) {
                ++answered;
                break;
            }
        }
    }
    if (answered != static_cast<size_t>(state.iterations()))
        state.SkipWithError("a lookup found no answer");
    state.counters["bytes_per_record"] =
        benchmark::Counter(records.bytesPerRecord, benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnorderedMapLookup)->Threads(1)->Threads(4)->UseRealTime();

// UrlCache::Lookup with no database and a full 20 MiB info cache holding every looked-up URL:
// the prefixes are still made, then one hash lookup under the cache's exclusive lock.
void BM_InfoCacheLookup(benchmark::State& state) {
    if (state.thread_index() == 0) {
        Setup(kInfoCacheMiB);
        UrlInfo info;
        info.cats[0].catid = 5;
        for (size_t i = 0; i < CachedCount(); ++i) {
            Md5Key key;
            std::string url = Url(i);
            Orvex::md5_strtokey(url.data(), url.size(), &key);
            if (!UrlCache::Instance().Add(info, key, 0)) state.SkipWithError("cache refused");
        }
        state.counters["cached"] = static_cast<double>(UrlCache::Instance().GetCacheRecordCount());
    }
    Lookups(state, CacheTexts());
}
BENCHMARK(BM_InfoCacheLookup)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return OrvexBench::RunWithRatios(
        argc, argv,
        {
            {"database lookups, 4 threads / 1 thread (per second)",
             "BM_DatabaseLookup/real_time/threads:4", "BM_DatabaseLookup/real_time/threads:1",
             "items_per_second"},
            {"database / unordered_map, 1 thread (per second)",
             "BM_DatabaseLookup/real_time/threads:1", "BM_UnorderedMapLookup/real_time/threads:1",
             "items_per_second"},
            {"info cache lookups, 4 threads / 1 thread (per second)",
             "BM_InfoCacheLookup/real_time/threads:4", "BM_InfoCacheLookup/real_time/threads:1",
             "items_per_second"},
            {"database bytes per record / key bytes, 1 M", "BM_LoadDatabase/1000000",
             "BM_LoadDatabase/1000000", "bytes_per_record", "key_bytes"},
            {"database bytes per record / key bytes, 5 M", "BM_LoadDatabase/5000000",
             "BM_LoadDatabase/5000000", "bytes_per_record", "key_bytes"},
        });
}
