// A new IP database of 3 M records installed while the host's event loop runs (a SelectPoll
// with a timer every millisecond): the loop's longest stall and the install's whole time, for
// the install as the update cycle makes it now (the file's sum once and the reading, merging and
// search data beside the loop, OffLoopStep; the loop only swaps the database in) beside the
// install made whole on the loop's thread as it was before (the sum computed twice, then
// IpDbFiles::LoadCurrent). Both steps are those of the IP database manager, run here without
// the download around them. The ratios are printed at the end.
//
// --quick installs a tenth of the records (the CI run). The exit status is 1 when an install
// failed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/QuickScale.h"
#include "bench/RatioReporter.h"
#include "core/Configuration.h"
#include "engine/OffLoopStep.h"
#include "ip/IpDb.h"
#include "ip/IpDbFiles.h"
#include "net/TCPConnection.h"
#include "orvex/ConfigData.h"
#include "orvex/FileUtil.h"
#include "orvex/Md5.h"
#include "orvex/Poll.h"
#include "tests/support/IpDbFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFullRecords = 3000000;
constexpr uint32_t kFirstAddress = 0x01000000u;  // 1.0.0.0
constexpr uint32_t kSpacing = 512;
constexpr int kHeartbeatMs = 1;

size_t g_scale = 1;
// A run reported an error: the exit status is 1.
bool g_failed = false;

void Fail(benchmark::State& state, const char* why) {
    g_failed = true;
    state.SkipWithError(why);
}

OrvexTest::TempDir& Root() {
    static OrvexTest::TempDir dir;
    return dir;
}

// The database directory with one type-1 file of the records, and the file's MD5.
struct Database {
    std::string dir;
    std::string path;
    std::string md5;
    size_t records = 0;
};

std::string FileMd5(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return "";
    Orvex::MD5_CTX ctx;
    Orvex::MD5_Init(&ctx);
    std::vector<char> chunk(1 << 16);
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), file)) > 0)
        Orvex::MD5_Update(&ctx, chunk.data(), got);
    fclose(file);
    char text[Orvex::kMd5TextBytes];
    Orvex::md5_context_to_string(&ctx, text);
    return text;
}

const Database& Large() {
    static Database db;
    if (!db.dir.empty()) return db;
    db.records = kFullRecords / g_scale;
    db.dir = Root().File("db");
    mkdir(db.dir.c_str(), 0755);
    db.path = db.dir + "/" + OrvexTest::IpDbFileName(1, 2, 5);
    OrvexTest::IpDbWriter writer;
    writer.Open(db.path, 1, 2, 5);
    for (size_t i = 0; i < db.records; ++i) {
        OrvexTest::IpDbRow row;
        row.ip = kFirstAddress + static_cast<uint32_t>(i) * kSpacing;
        row.prefix = i % 8 == 0 ? 24 : 32;
        row.mask = 1u << (i % 5);
        row.reputation = static_cast<unsigned>(i % 100);
        writer.Add(row);
    }
    writer.Close();
    db.md5 = FileMd5(db.path);
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 1;
    data.LocalDatabaseDirectory = db.dir;
    data.IpFileMask = 0xffffffffu;
    data.CloudLookups = 0;
    Orvex::Configuration::Instance().SetConfigParams(data);
    return db;
}

// The loop's ticks: the longest gap between two. The first tick after the install ends the
// loop, so that the gap the install made is counted.
struct Heartbeat {
    Orvex::SelectPoll* poll = nullptr;
    const bool* installed = nullptr;
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    static void Tick(void* arg, int /*id*/) {
        Heartbeat& beat = *static_cast<Heartbeat*>(arg);
        const Clock::time_point now = Clock::now();
        beat.longest = std::max(beat.longest, now - beat.last);
        beat.last = now;
        if (*beat.installed) beat.poll->Exit();
    }
};

// One install on the loop: started by a one-shot timer, ended when the database is swapped in.
struct Install {
    Orvex::SelectPoll* poll = nullptr;
    Orvex::IpDbFiles files;
    Orvex::OffLoopStep step;
    std::shared_ptr<std::vector<char>> sound = std::make_shared<std::vector<char>>(1, 0);
    std::shared_ptr<Orvex::IpDbFiles::ReadDatabase> read =
        std::make_shared<Orvex::IpDbFiles::ReadDatabase>();
    Clock::time_point started;
    Clock::time_point ended;
    bool ok = false;
    bool finished = false;

    void Done(bool installed) {
        ok = installed && Orvex::IpDb::Instance().DatabaseRecordCount() >= Large().records;
        ended = Clock::now();
        finished = true;
    }

    // As it was: both sums and the whole load on the loop's thread.
    static void Inline(void* arg, int /*id*/) {
        Install& install = *static_cast<Install*>(arg);
        const Database& db = Large();
        install.started = Clock::now();
        const bool sound =
            Orvex::VerifyChecksum(db.path, db.md5) && Orvex::VerifyChecksum(db.path, db.md5);
        if (sound) install.files.LoadCurrent();
        install.Done(sound);
    }

    // As it is: the sum once and the reading beside the loop, the swap on it.
    static void BesideLoop(void* arg, int /*id*/) {
        Install& install = *static_cast<Install*>(arg);
        const Database& db = Large();
        install.started = Clock::now();
        auto sound = install.sound;
        const std::string path = db.path;
        const std::string md5 = db.md5;
        auto check = [sound, path, md5](const std::atomic<bool>&) {
            (*sound)[0] = Orvex::VerifyChecksum(path, md5);
        };
        if (install.step.Run(check, &Summed, &install)) Summed(&install);
    }
    static void Summed(void* owner) {
        Install& install = *static_cast<Install*>(owner);
        if (!(*install.sound)[0]) return install.Done(false);
        auto read = install.read;
        const Orvex::IpDbFiles::FileSet set = install.files.CurrentFiles();
        auto work = [read, set](const std::atomic<bool>& stop) {
            *read = Orvex::IpDbFiles::ReadFiles(set, stop);
        };
        if (install.step.Run(work, &ReadDone, &install)) ReadDone(&install);
    }
    static void ReadDone(void* owner) {
        Install& install = *static_cast<Install*>(owner);
        install.files.InstallRead(*install.read);
        install.Done(install.read->complete);
    }
};

void BM_Install(benchmark::State& state, Orvex::PollCallback start) {
    const Database& db = Large();
    double stallMs = 0;
    double installS = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Orvex::SelectPoll poll;
        Orvex::TCPConnection::SetPoll(&poll);
        Install install;
        install.poll = &poll;
        if (!install.files.FindExisting()) Fail(state, "no database file");
        // The database in use before is as large: the swap frees it.
        install.files.LoadCurrent();
        Heartbeat beat;
        beat.poll = &poll;
        beat.installed = &install.finished;
        const int timer = poll.CreateTimer(kHeartbeatMs, &Heartbeat::Tick, &beat, true);
        poll.CreateTimer(kHeartbeatMs, start, &install, false);
        state.ResumeTiming();
        beat.last = Clock::now();
        poll.EventLoop();
        state.PauseTiming();
        poll.DestroyTimer(timer);
        Orvex::TCPConnection::SetPoll(nullptr);
        if (!install.ok) Fail(state, "the install failed");
        stallMs = std::chrono::duration<double, std::milli>(beat.longest).count();
        installS = std::chrono::duration<double>(install.ended - install.started).count();
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(db.records);
    state.counters["longest_stall_ms"] = stallMs;
    state.counters["install_s"] = installS;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = OrvexBench::TakeQuickScale(argc, argv, g_scale);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Large();
    benchmark::RegisterBenchmark("BM_InstallOnTheLoop", BM_Install, &Install::Inline)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_InstallBesideTheLoop", BM_Install, &Install::BesideLoop)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    OrvexBench::RatioReporter reporter({
        {"longest loop stall, on the loop / beside it", "BM_InstallOnTheLoop/iterations:1",
         "BM_InstallBesideTheLoop/iterations:1", "longest_stall_ms"},
        {"install time, on the loop / beside it", "BM_InstallOnTheLoop/iterations:1",
         "BM_InstallBesideTheLoop/iterations:1", "install_s"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Orvex::IpDb::Instance().Shutdown();
    return g_failed ? 1 : 0;
}
