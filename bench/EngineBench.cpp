// Lookups per second through the library against the fake cloud service on loopback, with 1, 4
// and 16 requests in flight, on worker threads and in event mode on SelectPoll; beside the same
// requests written as bare frames on as many loopback sockets, so the ratio shows what the
// library adds to one request and reply.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "engine/TaskManager.h"
#include "tests/engine/EngineFixture.h"

namespace {

using OrvexTest::FakeCloudService;

FakeCloudService& Service() {
    static FakeCloudService* service = [] {
        FakeCloudService::Options options;
        options.http = false;
        auto* s = new FakeCloudService(options);
        s->On("1.0/test", "ping", OrvexTest::PingAnswer);
        return s;
    }();
    return *service;
}

// CPU seconds of the whole process (library, benchmark and fake service threads alike): less
// disturbed by other work on the machine than the wall clock, and it counts wake-ups and spins.
double ProcessCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void ReportCpu(benchmark::State& state, double startSeconds, int concurrency) {
    const double lookups = double(state.iterations()) * concurrency;
    if (lookups > 0)
        state.counters["cpu_us_per_lookup"] = (ProcessCpuSeconds() - startSeconds) * 1e6 / lookups;
}

Orvex::ConfigData BenchConfig(int concurrency, bool threads) {
    Orvex::ConfigData data = OrvexTest::EngineConfig(Service().address(), Service().FramedPort());
    data.LogLevel = 1;
    data.RcvTimeout = data.SndTimeout = 10;
    data.ThreadPoolSize = threads ? static_cast<uint8_t>(concurrency) : 0;
    data.ConnectionPoolSize = static_cast<uint8_t>(concurrency);
    return data;
}

void BM_LookupsThreads(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    OrvexTest::ScopedConfig config(BenchConfig(concurrency, true));
    Orvex::Initialize();
    auto outcome = std::make_shared<OrvexTest::PingOutcome>();
    int target = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        for (int i = 0; i < concurrency; ++i) {
            Orvex::TaskManager::Instance().Submit(new OrvexTest::PingTask(outcome, "bench"));
        }
        target += concurrency;
        if (!outcome->WaitForCallbacks(target)) state.SkipWithError("lookups did not finish");
    }
    state.SetItemsProcessed(state.iterations() * concurrency);
    ReportCpu(state, cpuStart, concurrency);
    Orvex::Shutdown();
}

void BM_LookupsEvent(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    OrvexTest::ScopedConfig config(BenchConfig(concurrency, false));
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    Orvex::Initialize();
    auto outcome = std::make_shared<OrvexTest::PingOutcome>();
    int target = 0;
    // The last callback of a round ends the loop, so no timer adds to the round.
    outcome->OnCallback([&] {
        if (outcome->callbacks() >= target) poll.Exit();
    });
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        target += concurrency;
        for (int i = 0; i < concurrency; ++i) {
            Orvex::TaskManager::Instance().Submit(new OrvexTest::PingTask(outcome, "bench"));
        }
        if (outcome->callbacks() < target) poll.EventLoop();
    }
    state.SetItemsProcessed(state.iterations() * concurrency);
    ReportCpu(state, cpuStart, concurrency);
    outcome->OnCallback(nullptr);
    Orvex::Shutdown();
}

// The request frame the library sends for one "ping".
std::string PingFrame() {
    OrvexTest::ScopedConfig config(BenchConfig(1, false));
    OrvexTest::PingQuery query;
    query.Prepare(7, "bench");
    std::string path = query.GetPath();
    std::string body = path + "\r\n" + query.GetQuery();
    auto word = [](uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    };
    return word(7) + "process" + word(static_cast<uint32_t>(body.size())) + body;
}

bool ReadAll(int fd, char* buffer, size_t count) {
    while (count > 0) {
        ssize_t n = read(fd, buffer, count);
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void BM_BareLoopback(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    const std::string frame = PingFrame();
    std::vector<int> sockets;
    for (int i = 0; i < concurrency; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Service().FramedPort());
        inet_pton(AF_INET, Service().address().c_str(), &address.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            state.SkipWithError("cannot connect");
            close(fd);
            return;
        }
        sockets.push_back(fd);
    }
    std::vector<char> reply;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        for (int fd : sockets) {
            if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
                state.SkipWithError("write failed");
            }
        }
        for (int fd : sockets) {
            unsigned char length[4];
            if (!ReadAll(fd, reinterpret_cast<char*>(length), 4)) {
                state.SkipWithError("read failed");
                break;
            }
            reply.resize((size_t(length[0]) << 24) | (length[1] << 16) | (length[2] << 8) |
                         length[3]);
            if (!ReadAll(fd, reply.data(), reply.size())) state.SkipWithError("read failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * concurrency);
    ReportCpu(state, cpuStart, concurrency);
    for (int fd : sockets) close(fd);
}

BENCHMARK(BM_BareLoopback)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_LookupsThreads)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_LookupsEvent)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return OrvexBench::RunWithRatios(
        argc, argv,
        {
            {"1 in flight, event mode / bare loopback", "BM_LookupsEvent/1/real_time",
             "BM_BareLoopback/1/real_time", "items_per_second"},
            {"1 in flight, thread mode / bare loopback", "BM_LookupsThreads/1/real_time",
             "BM_BareLoopback/1/real_time", "items_per_second"},
            {"4 in flight, event mode / bare loopback", "BM_LookupsEvent/4/real_time",
             "BM_BareLoopback/4/real_time", "items_per_second"},
            {"4 in flight, thread mode / bare loopback", "BM_LookupsThreads/4/real_time",
             "BM_BareLoopback/4/real_time", "items_per_second"},
            {"16 in flight, event mode / bare loopback", "BM_LookupsEvent/16/real_time",
             "BM_BareLoopback/16/real_time", "items_per_second"},
            {"16 in flight, thread mode / bare loopback", "BM_LookupsThreads/16/real_time",
             "BM_BareLoopback/16/real_time", "items_per_second"},
            {"1 in flight, CPU per lookup, event mode / bare loopback",
             "BM_LookupsEvent/1/real_time", "BM_BareLoopback/1/real_time", "cpu_us_per_lookup"},
            {"1 in flight, CPU per lookup, thread mode / bare loopback",
             "BM_LookupsThreads/1/real_time", "BM_BareLoopback/1/real_time", "cpu_us_per_lookup"},
            {"4 in flight, CPU per lookup, event mode / bare loopback",
             "BM_LookupsEvent/4/real_time", "BM_BareLoopback/4/real_time", "cpu_us_per_lookup"},
            {"4 in flight, CPU per lookup, thread mode / bare loopback",
             "BM_LookupsThreads/4/real_time", "BM_BareLoopback/4/real_time", "cpu_us_per_lookup"},
            {"16 in flight, CPU per lookup, event mode / bare loopback",
             "BM_LookupsEvent/16/real_time", "BM_BareLoopback/16/real_time", "cpu_us_per_lookup"},
            {"16 in flight, CPU per lookup, thread mode / bare loopback",
             "BM_LookupsThreads/16/real_time", "BM_BareLoopback/16/real_time", "cpu_us_per_lookup"},
        });
}
