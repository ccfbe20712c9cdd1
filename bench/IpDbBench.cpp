// The local IP database. Loading generated databases of 1 M and 3 M records from one file and
// from three files (one per threat type, partly overlapping) through the library's loader:
// time, resident and peak memory, and bytes per record, beside the same records held as a list
// of separately allocated, reference-counted records. Lookups with IpDb::GetClassification on
// 1, 4 and 8 threads beside the same records in a flat sorted array searched with
// std::upper_bound (which ignores overlapping blocks); the list's search alone is measured too.
// The ratios are printed at the end.
//
// --quick runs a tenth of the sizes for a short check (the CI run). The exit status is 1 when a
// run reported an error.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ProcessMemory.h"
#include "bench/QuickScale.h"
#include "core/Configuration.h"
#include "ip/IpClassification.h"
#include "ip/IpDb.h"
#include "ip/IpDbFiles.h"
#include "tests/support/IpDbFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Orvex::IpClassification;
using Orvex::IpDb;

constexpr uint32_t kFirstAddress = 0x01000000u;  // 1.0.0.0
constexpr uint32_t kSpacing = 1024;              // one record per 1,024 addresses
constexpr size_t kLookupAddresses = 1 << 16;

size_t g_scale = 1;  // divides every size (--quick: 10)

size_t Records(size_t full) {
    return full / g_scale;
}

// Record i of a database: every eighth a /24, one in 64 of the others a /32 inside the /24
// before it (an overlap), the rest /32s. Address order follows i.
OrvexTest::IpDbRow Row(size_t i) {
    OrvexTest::IpDbRow row;
    uint32_t base = kFirstAddress + static_cast<uint32_t>(i) * kSpacing;
    if (i % 8 == 0) {
        row.ip = base;
        row.prefix = 24;
    } else if (i % 64 == 1) {
        row.ip = base - kSpacing + 17;
        row.prefix = 32;
    } else {
        row.ip = base + static_cast<uint32_t>((i * 37) % kSpacing);
        row.prefix = 32;
    }
    row.mask = 1u << (i % 5);
    row.reputation = static_cast<unsigned>(i % 100);
    return row;
}

OrvexTest::TempDir& Root() {
    static OrvexTest::TempDir dir;
    return dir;
}

// A directory with the database of count records in `files` files (record i in file i % files,
// and every hundredth record of file 0 in file 1 as well, so the loader merges them).
const std::string& DatabaseDir(size_t count, int files) {
    static std::map<std::pair<size_t, int>, std::string> dirs;
    std::string& dir = dirs[{count, files}];
    if (!dir.empty()) return dir;
    dir = Root().File("db_" + std::to_string(count) + "_" + std::to_string(files));
    mkdir(dir.c_str(), 0755);
    std::vector<OrvexTest::IpDbWriter> writers(static_cast<size_t>(files));
    for (int t = 0; t < files; ++t) {
        writers[static_cast<size_t>(t)].Open(dir + "/" + OrvexTest::IpDbFileName(t, 2, 5), t, 2, 5);
    }
    for (size_t i = 0; i < count; ++i) {
        OrvexTest::IpDbRow row = Row(i);
        size_t file = i % static_cast<size_t>(files);
        writers[file].Add(row);
        if (files > 1 && file == 0 && i % 100 == 0) {
            row.mask = 1u << 7;
            writers[1].Add(row);
        }
    }
    for (OrvexTest::IpDbWriter& writer : writers) writer.Close();
    return dir;
}

void Configure(const std::string& dbDir) {
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 1;
    data.LocalDatabaseDirectory = dbDir;
    data.IpFileMask = 0xffffffffu;
    data.CloudLookups = 0;
    Orvex::Configuration::Instance().SetConfigParams(data);
}

using OrvexBench::ResetPeak;
using OrvexBench::StatusKiB;

// IpDbFiles::FindExisting and LoadCurrent, as the database manager runs them at start-up.
void BM_LoadDatabase(benchmark::State& state, size_t fullCount, int files) {
    size_t count = Records(fullCount);
    const std::string& dir = DatabaseDir(count, files);
    Configure(dir);
    long residentKiB = 0;
    long peakKiB = 0;
    double bytesPerRecord = 0;
    size_t loaded = 0;
    for (auto _ : state) {
        IpDb::Instance().Shutdown();
        malloc_trim(0);
        long before = StatusKiB("VmRSS:");
        ResetPeak();
        Orvex::IpDbFiles database;
        if (!database.FindExisting()) state.SkipWithError("no files found");
        database.LoadCurrent();
        residentKiB = StatusKiB("VmRSS:") - before;
        peakKiB = StatusKiB("VmHWM:") - before;
        Orvex::ConstClassificationList list = IpDb::Instance().GetDatabase();
        loaded = list ? list->size() : 0;
        bytesPerRecord = loaded > 0 ? static_cast<double>(list->MemoryBytes()) / loaded : 0;
    }
    // Several files merge: records of one block in two files become one, so three files load
    // as many records as the rows written once.
    if (loaded == 0 || loaded > count) state.SkipWithError("wrong record count after the load");
    state.counters["records"] = static_cast<double>(loaded);
    state.counters["resident_MiB"] = residentKiB / 1024.0;
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["bytes_per_record"] = bytesPerRecord;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * loaded));
    IpDb::Instance().Shutdown();
}

// The same records as a sorted vector of shared pointers to records allocated one by one: the
// plain representation, for its bytes per record.
void BM_SharedPointerList(benchmark::State& state, size_t fullCount) {
    size_t count = Records(fullCount);
    double bytesPerRecord = 0;
    for (auto _ : state) {
        malloc_trim(0);
        size_t before = mallinfo2().uordblks;
        std::vector<std::shared_ptr<IpClassification>> list;
        list.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            OrvexTest::IpDbRow row = Row(i);
            list.push_back(
                std::make_shared<IpClassification>(row.ip, static_cast<uint8_t>(row.prefix),
                                                   row.mask, static_cast<uint8_t>(row.reputation)));
        }
        bytesPerRecord = static_cast<double>(mallinfo2().uordblks - before) / count;
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["records"] = static_cast<double>(count);
    state.counters["bytes_per_record"] = bytesPerRecord;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

constexpr size_t kLookupRecords = 3000000;

// Addresses to look up: half of them record addresses, half anywhere in the records' range.
const std::vector<uint32_t>& LookupAddresses() {
    static const std::vector<uint32_t> addresses = [] {
        std::vector<uint32_t> result;
        size_t count = Records(kLookupRecords);
        uint64_t seed = 88172645463325252ull;
        for (size_t i = 0; i < kLookupAddresses; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            size_t record = static_cast<size_t>(seed % count);
            result.push_back(i % 2 == 0 ? Row(record).ip
                                        : kFirstAddress +
                                              static_cast<uint32_t>(seed % (count * kSpacing)));
        }
        return result;
    }();
    return addresses;
}

// Installs the lookup database once (IpDb and the flat array share the records).
struct LookupData {
    Orvex::ConstClassificationList list;
    std::vector<IpClassification> flat;
};

const LookupData& Lookups() {
    static const LookupData data = [] {
        LookupData result;
        Configure(DatabaseDir(Records(kLookupRecords), 1));
        Orvex::IpDbFiles database;
        database.FindExisting();
        database.LoadCurrent();
        result.list = IpDb::Instance().GetDatabase();
        result.flat = result.list->Records();
        LookupAddresses();
        return result;
    }();
    return data;
}

void Finish(benchmark::State& state, size_t found) {
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_GetClassification(benchmark::State& state) {
    Lookups();
    const std::vector<uint32_t>& addresses = LookupAddresses();
    size_t next = static_cast<size_t>(state.thread_index()) * 7919;
    size_t found = 0;
    for (auto _ : state) {
        auto record =
            IpDb::Instance().GetClassification(addresses[next++ % kLookupAddresses], true);
        found += record ? record->threatMask : 0;
    }
    Finish(state, found);
}

// The list's search alone: no counter, no hazard slot.
void BM_ListFind(benchmark::State& state) {
    const Orvex::IpClassificationList& list = *Lookups().list;
    const std::vector<uint32_t>& addresses = LookupAddresses();
    size_t next = static_cast<size_t>(state.thread_index()) * 7919;
    size_t found = 0;
    for (auto _ : state) {
        size_t at = list.Find(addresses[next++ % kLookupAddresses]);
        found += at != Orvex::IpClassificationList::npos ? list[at].threatMask : 0;
    }
    Finish(state, found);
}

// The same records in a flat sorted array: the last record at or below the address, if its
// block reaches the address (a record hidden behind a nested one is missed).
void BM_FlatUpperBound(benchmark::State& state) {
    const std::vector<IpClassification>& flat = Lookups().flat;
    const std::vector<uint32_t>& addresses = LookupAddresses();
    size_t next = static_cast<size_t>(state.thread_index()) * 7919;
    size_t found = 0;
    for (auto _ : state) {
        uint32_t address = addresses[next++ % kLookupAddresses];
        auto it = std::upper_bound(
            flat.begin(), flat.end(), address,
            [](uint32_t a, const IpClassification& record) { return a < record.ip; });
        if (it != flat.begin() && (--it)->Contains(address)) found += it->threatMask;
    }
    Finish(state, found);
}

// Prints the results as usual, then each lookup's rate against the flat array's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) m_failed = true;
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) m_rates[run.benchmark_name()] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() {
        for (int threads : {1, 4, 8}) {
            std::string suffix = "/real_time/threads:" + std::to_string(threads);
            auto flat = m_rates.find("BM_FlatUpperBound" + suffix);
            if (flat == m_rates.end() || flat->second <= 0) continue;
            for (const char* name : {"BM_GetClassification", "BM_ListFind"}) {
                auto ours = m_rates.find(name + suffix);
                if (ours == m_rates.end()) continue;
                printf("ratio %s / BM_FlatUpperBound on %d thread%s: %.2f\n", name, threads,
                       threads == 1 ? "" : "s", ours->second / flat->second);
            }
        }
    }

    bool Failed() const { return m_failed; }

  private:
    std::map<std::string, double> m_rates;
    bool m_failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = OrvexBench::TakeQuickScale(argc, argv, g_scale);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    for (size_t records : {static_cast<size_t>(1000000), static_cast<size_t>(3000000)}) {
        std::string size = std::to_string(Records(records));
        for (int files : {1, 3}) {
            benchmark::RegisterBenchmark(
                ("BM_LoadDatabase/" + size + "/files:" + std::to_string(files)).c_str(),
                [records, files](benchmark::State& state) {
                    BM_LoadDatabase(state, records, files);
                })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(
            ("BM_SharedPointerList/" + size).c_str(),
            [records](benchmark::State& state) { BM_SharedPointerList(state, records); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (auto* lookup : {&BM_GetClassification, &BM_ListFind, &BM_FlatUpperBound}) {
        const char* name = lookup == &BM_GetClassification ? "BM_GetClassification"
                           : lookup == &BM_ListFind        ? "BM_ListFind"
                                                           : "BM_FlatUpperBound";
        benchmark::RegisterBenchmark(name, lookup)
            ->Threads(1)
            ->Threads(4)
            ->Threads(8)
            ->UseRealTime();
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    IpDb::Instance().Shutdown();
    return reporter.Failed() ? 1 : 0;
}
