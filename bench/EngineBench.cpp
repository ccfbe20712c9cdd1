// Lookups per second through the library against a fast stand-in service on loopback (the same
// reply bytes as the fake cloud service's, served at once, so the numbers show the library's
// cost rather than the service's), with 1, 4 and 16 chains in flight, each callback submitting
// its chain's next lookup: on worker threads and in event mode on SelectPoll. Beside them a bare
// client sends the same request bytes over as many persistent connections: one blocking thread
// per connection (for thread mode) and one thread on epoll (for event mode). Each ratio is
// printed for the rate, the CPU per lookup and the context switches per lookup.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "StandInService.h"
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

// Lookups each chain makes per benchmark iteration.
constexpr int kChainLength = 32;

// What the whole process (library, benchmark and stand-in threads alike) has used: CPU seconds,
// less disturbed by other work on the machine than the wall clock, and context switches, which
// count the thread hand-offs whatever the machine's load.
struct Usage {
    double cpuSeconds;
    long switches;
};

Usage ProcessUsage() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {double(now.tv_sec) + double(now.tv_nsec) / 1e9, usage.ru_nvcsw + usage.ru_nivcsw};
}

void Report(benchmark::State& state, const Usage& start, int lookupsPerIteration) {
    const double lookups = double(state.iterations()) * lookupsPerIteration;
    state.SetItemsProcessed(state.iterations() * lookupsPerIteration);
    if (lookups <= 0) return;
    const Usage end = ProcessUsage();
    state.counters["cpu_us_per_lookup"] = (end.cpuSeconds - start.cpuSeconds) * 1e6 / lookups;
    state.counters["switches_per_lookup"] = double(end.switches - start.switches) / lookups;
}

Orvex::ConfigData BenchConfig(uint16_t port, int concurrency, bool threads) {
    Orvex::ConfigData data = OrvexTest::EngineConfig("127.0.0.1", port);
    data.LogLevel = 1;
    data.RcvTimeout = data.SndTimeout = 10;
    data.ThreadPoolSize = threads ? static_cast<uint8_t>(concurrency) : 0;
    data.ConnectionPoolSize = static_cast<uint8_t>(concurrency);
    return data;
}

// The request frame the library sends for one "ping".
std::string PingFrame() {
    OrvexTest::ScopedConfig config(BenchConfig(Service().FramedPort(), 1, false));
    OrvexTest::PingQuery query;
    query.Prepare(7, "bench");
    std::string path = query.GetPath();
    std::string body = path + "\r\n" + query.GetQuery();
    auto word = [](uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    };
    return word(7) + "process" + word(static_cast<uint32_t>(body.size())) + body;
}

// The fake cloud service's reply to one ping, as written (length word included); empty when
// the exchange failed.
std::string PingReply() {
    const std::string frame = PingFrame();
    const int fd = OrvexBench::ConnectLoopback(Service().FramedPort(), Service().address().c_str());
    std::string reply(4, '\0');
    uint32_t length = 0;
    bool ok = fd >= 0 && OrvexBench::WriteAll(fd, frame.data(), frame.size()) &&
              OrvexBench::ReadExactly(fd, &reply[0], 4);
    if (ok) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(reply.data());
        length = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                 (uint32_t(bytes[2]) << 8) | bytes[3];
        reply.resize(4 + length);
        ok = OrvexBench::ReadExactly(fd, &reply[4], length);
    }
    if (fd >= 0) close(fd);
    return ok ? reply : std::string();
}

OrvexBench::StandInService& StandIn() {
    static auto* service = new OrvexBench::StandInService(PingReply());
    return *service;
}

// Chains of lookups: each callback submits its chain's next lookup while the iteration's budget
// lasts. The budget never goes below 0, so a callback of the previous iteration still running
// when the next one begins only continues a chain, and every iteration makes exactly its count.
class Chains {
  public:
    explicit Chains(int concurrency)
        : m_concurrency(concurrency), m_outcome(std::make_shared<OrvexTest::PingOutcome>()) {}

    // hook runs after each callback's submission.
    void Start(std::function<void()> hook) {
        m_outcome->OnCallback([this, hook] {
            int left = m_budget.load();
            while (left > 0 && !m_budget.compare_exchange_weak(left, left - 1)) {
            }
            if (left > 0) Submit();
            if (hook) hook();
            if (m_outcome->callbacks() < m_target.load()) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done.notify_all();
        });
    }
    // Waits for the iteration's last callback; the waiter is woken by that one alone, not by
    // every callback, so the chains' threads run undisturbed. False after the time-out.
    bool WaitForIteration() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(OrvexTest::kWaitMs),
                               [this] { return m_outcome->callbacks() >= m_target.load(); });
    }
    void Stop() { m_outcome->OnCallback(nullptr); }

    // Starts one iteration's chains; returns the callback count that ends it.
    int BeginIteration() {
        m_target += m_concurrency * kChainLength;
        m_budget = m_concurrency * (kChainLength - 1);
        for (int i = 0; i < m_concurrency; ++i) Submit();
        return m_target;
    }
    const OrvexTest::PingOutcome& outcome() const { return *m_outcome; }
    int target() const { return m_target; }

  private:
    void Submit() {
        Orvex::TaskManager::Instance().Submit(new OrvexTest::PingTask(m_outcome, "bench"));
    }

    const int m_concurrency;
    std::shared_ptr<OrvexTest::PingOutcome> m_outcome;
    std::atomic<int> m_budget{0};
    std::atomic<int> m_target{0};
    std::mutex m_mutex;
    std::condition_variable m_done;
};

void BM_LookupsThreads(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    OrvexTest::ScopedConfig config(BenchConfig(StandIn().port(), concurrency, true));
    Orvex::Initialize();
    Chains chains(concurrency);
    chains.Start(nullptr);
    const Usage start = ProcessUsage();
    for (auto _ : state) {
        chains.BeginIteration();
        if (!chains.WaitForIteration()) {
            state.SkipWithError("lookups did not finish");
            break;
        }
    }
    Report(state, start, concurrency * kChainLength);
    Orvex::Shutdown();
    chains.Stop();
}

void BM_LookupsEvent(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    OrvexTest::ScopedConfig config(BenchConfig(StandIn().port(), concurrency, false));
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    Orvex::Initialize();
    Chains chains(concurrency);
    // The last callback of an iteration ends the loop, so no timer adds to it.
    chains.Start([&] {
        if (chains.outcome().callbacks() >= chains.target()) poll.Exit();
    });
    const Usage start = ProcessUsage();
    for (auto _ : state) {
        const int target = chains.BeginIteration();
        if (chains.outcome().callbacks() < target) poll.EventLoop();
    }
    Report(state, start, concurrency * kChainLength);
    chains.Stop();
    Orvex::Shutdown();
}

// Persistent connections to the stand-in, closed when it goes; empty when one did not connect.
std::vector<int> Connect(int count) {
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        const int fd = OrvexBench::ConnectLoopback(StandIn().port());
        if (fd < 0) {
            for (int open : sockets) close(open);
            return {};
        }
        sockets.push_back(fd);
    }
    return sockets;
}

// One framed reply: its length, then its bytes.
bool ReadReply(int fd, std::vector<char>& reply) {
    uint32_t length = 0;
    if (!OrvexBench::ReadLength(fd, length)) return false;
    reply.resize(length);
    return OrvexBench::ReadExactly(fd, reply.data(), length);
}

// One request and its reply on a connection.
bool Exchange(int fd, const std::string& frame, std::vector<char>& reply) {
    return OrvexBench::WriteAll(fd, frame.data(), frame.size()) && ReadReply(fd, reply);
}

// The bare client of event mode: one thread on epoll, each connection a chain that sends its
// next request as soon as its reply is read.
void BM_BareOneThread(benchmark::State& state) {
    constexpr int kMaxEvents = 64;
    const int concurrency = static_cast<int>(state.range(0));
    const std::string frame = PingFrame();
    std::vector<int> sockets = Connect(concurrency);
    if (sockets.empty()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < concurrency; ++i) {
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(poller, EPOLL_CTL_ADD, sockets[i], &interest);
    }
    std::vector<char> reply;
    std::vector<int> left(sockets.size());
    epoll_event events[kMaxEvents];
    const Usage start = ProcessUsage();
    bool ok = true;
    for (auto _ : state) {
        int pending = concurrency * kChainLength;
        for (size_t i = 0; i < sockets.size(); ++i) {
            left[i] = kChainLength;
            ok = ok && OrvexBench::WriteAll(sockets[i], frame.data(), frame.size());
        }
        while (ok && pending > 0) {
            const int ready = epoll_wait(poller, events, kMaxEvents, OrvexTest::kWaitMs);
            ok = ready > 0;
            for (int e = 0; ok && e < ready; ++e) {
                const uint32_t i = events[e].data.u32;
                // A reply this small arrives whole: the reads do not wait.
                ok = ReadReply(sockets[i], reply);
                --pending;
                if (ok && --left[i] > 0)
                    ok = OrvexBench::WriteAll(sockets[i], frame.data(), frame.size());
            }
        }
        if (!ok) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    Report(state, start, concurrency * kChainLength);
    close(poller);
    for (int fd : sockets) close(fd);
}

// The bare client of thread mode: one blocking thread per connection, each making its chain's
// exchanges one after another; the threads start together each iteration.
void BM_BareThreads(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    const std::string frame = PingFrame();
    std::vector<int> sockets = Connect(concurrency);
    if (sockets.empty()) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int generation = 0;
    int finished = 0;
    bool stop = false;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int fd : sockets) {
        threads.emplace_back([&, fd] {
            std::vector<char> reply;
            int seen = 0;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return stop || generation != seen; });
                    if (stop) return;
                    seen = generation;
                }
                for (int i = 0; i < kChainLength; ++i) {
                    if (!Exchange(fd, frame, reply)) failed = true;
                }
                std::lock_guard<std::mutex> lock(mutex);
                ++finished;
                changed.notify_all();
            }
        });
    }
    const Usage start = ProcessUsage();
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        finished = 0;
        ++generation;
        changed.notify_all();
        changed.wait(lock, [&] { return finished == concurrency; });
        if (failed) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    Report(state, start, concurrency * kChainLength);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    for (int fd : sockets) close(fd);
}

constexpr int kConcurrencies[] = {1, 4, 16};

std::vector<OrvexBench::Ratio> Ratios() {
    std::vector<OrvexBench::Ratio> ratios;
    const struct {
        const char* label;
        const char* library;
        const char* bare;
    } pairs[] = {
        {"event mode / bare, one thread", "BM_LookupsEvent", "BM_BareOneThread"},
        {"thread mode / bare, a thread per connection", "BM_LookupsThreads", "BM_BareThreads"},
    };
    for (int concurrency : kConcurrencies) {
        for (const auto& pair : pairs) {
            const std::string suffix = "/" + std::to_string(concurrency) + "/real_time";
            const std::string label = std::to_string(concurrency) + " in flight, " + pair.label;
            ratios.push_back({label + ", lookups/s", pair.library + suffix, pair.bare + suffix,
                              "items_per_second"});
            ratios.push_back({label + ", CPU us per lookup", pair.library + suffix,
                              pair.bare + suffix, "cpu_us_per_lookup"});
            ratios.push_back({label + ", context switches per lookup", pair.library + suffix,
                              pair.bare + suffix, "switches_per_lookup"});
        }
    }
    return ratios;
}

void Register() {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } benchmarks[] = {
        {"BM_BareOneThread", BM_BareOneThread},
        {"BM_BareThreads", BM_BareThreads},
        {"BM_LookupsThreads", BM_LookupsThreads},
        {"BM_LookupsEvent", BM_LookupsEvent},
    };
    for (const auto& b : benchmarks) {
        benchmark::internal::Benchmark* registered =
            benchmark::RegisterBenchmark(b.name, b.run)->UseRealTime();
        for (int concurrency : kConcurrencies) registered->Arg(concurrency);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (StandIn().port() == 0 || PingReply().empty()) {
        std::fprintf(stderr, "EngineBench: the stand-in service did not start\n");
        return 1;
    }
    Register();
    return OrvexBench::RunWithRatios(argc, argv, Ratios());
}
