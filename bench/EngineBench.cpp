// Lookups per second through the library against a fast stand-in service on loopback (the same
// reply bytes as the fake cloud service's, served at once, so the numbers show the library's
// cost rather than the service's), with 1, 4 and 16 chains in flight, each callback submitting
// its chain's next lookup while the iteration's one budget of lookups lasts. Two kinds of lookup:
// the engine's own small "ping" task, and real URL category lookups (LookupUrlInfo with the
// answer cache off, so every lookup parses its URL, builds its request, is sent and parses its
// reply). They run on worker threads, in event mode on SelectPoll, and (URL lookups) in event
// mode on a libevent event_base behind iPoll, as hosts with such a loop run the library. Beside
// them a bare client sends the same request bytes over as many persistent connections, its
// exchanges drawn from one budget as well: one blocking thread per connection (for thread
// mode) and one thread on epoll (for event mode). Each ratio is printed for the rate, the CPU
// per lookup and the context switches per lookup, with its aim where it has one.
#include <benchmark/benchmark.h>
#include <event2/event.h>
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
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RatioReporter.h"
#include "StandInService.h"
#include "UrlAnswers.h"
#include "engine/TaskManager.h"
#include "orvex/UrlLookup.h"
#include "tests/engine/EngineFixture.h"

namespace {

using OrvexTest::FakeCloudService;

constexpr const char* kUrl = "www.example.com/news/today";

FakeCloudService& Service() {
    static FakeCloudService* service = [] {
        FakeCloudService::Options options;
        options.http = false;
        auto* s = new FakeCloudService(options);
        s->On("1.0/test", "ping", OrvexTest::PingAnswer);
        s->On("1.0/url", "getinfo", OrvexBench::AnswerAllUrls);
        return s;
    }();
    return *service;
}

// Lookups each chain makes per benchmark iteration, on average: the chains share one budget.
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

// The two kinds of lookup measured.
enum class Kind { Ping, Url };

Orvex::ConfigData BenchConfig(uint16_t port, int concurrency, bool threads, Kind kind) {
    Orvex::ConfigData data = OrvexTest::EngineConfig("127.0.0.1", port);
    data.LogLevel = 1;
    data.RcvTimeout = data.SndTimeout = 10;
    data.ThreadPoolSize = threads ? static_cast<uint8_t>(concurrency) : 0;
    data.ConnectionPoolSize = static_cast<uint8_t>(concurrency);
    if (kind == Kind::Url) {
        data.EnableUrl = 1;
        data.UrlCacheSizeMBytes = 0;
        data.UrlRepCacheSizeMBytes = 0;
    }
    return data;
}

// The request frame the library sends for one "ping".
std::string PingFrame() {
    OrvexTest::ScopedConfig config(BenchConfig(Service().FramedPort(), 1, false, Kind::Ping));
    OrvexTest::PingQuery query;
    query.Prepare(7, "bench");
    std::string path = query.GetPath();
    std::string body = path + "\r\n" + query.GetQuery();
    auto word = [](uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    };
    return word(7) + "process" + word(static_cast<uint32_t>(body.size())) + body;
}

// The request frame the library sends for one URL category lookup of kUrl, as the fake service
// received it from a synchronous lookup; empty when that lookup failed.
std::string UrlFrame() {
    Orvex::ConfigData data = BenchConfig(Service().FramedPort(), 1, false, Kind::Url);
    data.OrvexServer = Service().address();
    OrvexTest::ScopedConfig config(data);
    if (!Orvex::Initialize()) return std::string();
    Orvex::UrlInfoRequest record;
    strcpy(record.url, kUrl);
    const bool answered = Orvex::LookupUrlInfo(&record, 1, nullptr) &&
                          record.status == Orvex::StatusCloud;
    Orvex::Shutdown();
    const std::vector<FakeCloudService::Request> requests = Service().Requests();
    if (!answered || requests.empty() || requests.back().path != "1.0/url")
        return std::string();
    return requests.back().raw;
}

// The fake cloud service's reply to a request frame, as written (length word included); empty
// when the exchange failed.
std::string ReplyTo(const std::string& frame) {
    const int fd = OrvexBench::ConnectLoopback(Service().FramedPort(), Service().address().c_str());
    std::string reply(4, '\0');
    uint32_t length = 0;
    bool ok = fd >= 0 && !frame.empty() &&
              OrvexBench::WriteAll(fd, frame.data(), frame.size()) &&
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

// A kind's request bytes and the stand-in that answers them with the fake service's reply.
struct Wire {
    std::string frame;
    std::unique_ptr<OrvexBench::StandInService> standIn;

    bool ok() const { return !frame.empty() && standIn && standIn->port() != 0; }
};

Wire& WireOf(Kind kind) {
    static Wire* wires = [] {
        auto* made = new Wire[2];
        made[0].frame = PingFrame();
        made[1].frame = UrlFrame();
        for (int i = 0; i < 2; ++i) {
            const std::string reply = ReplyTo(made[i].frame);
            if (!reply.empty()) made[i].standIn.reset(new OrvexBench::StandInService(reply));
        }
        return made;
    }();
    return wires[kind == Kind::Ping ? 0 : 1];
}

// Chains of lookups: each completion submits its chain's next lookup while the iteration's
// budget lasts. The budget never goes below 0, so a callback of the previous iteration still
// running when the next one begins only continues a chain, and every iteration makes exactly
// its count. submit(chain) starts one lookup of the chain; the lookup's callback calls
// Completed(chain, answered).
class Chains {
  public:
    Chains(int concurrency, std::function<void(int)> submit)
        : m_concurrency(concurrency), m_submit(std::move(submit)) {}

    // hook runs after each callback's submission.
    void SetHook(std::function<void()> hook) { m_hook = std::move(hook); }

    void Completed(int chain, bool answered) {
        if (!answered) m_failed = true;
        int left = m_budget.load();
        while (left > 0 && !m_budget.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) m_submit(chain);
        const int done = m_callbacks.fetch_add(1) + 1;
        if (m_hook) m_hook();
        if (done < m_target.load()) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done.notify_all();
    }
    // Waits for the iteration's last callback; the waiter is woken by that one alone, not by
    // every callback, so the chains' threads run undisturbed. False after the time-out.
    bool WaitForIteration() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(OrvexTest::kWaitMs),
                               [this] { return Finished(); });
    }

    // Starts one iteration's chains; returns the callback count that ends it.
    int BeginIteration() {
        m_target += m_concurrency * kChainLength;
        m_budget = m_concurrency * (kChainLength - 1);
        for (int i = 0; i < m_concurrency; ++i) m_submit(i);
        return m_target;
    }
    bool Finished() const { return m_callbacks.load() >= m_target.load(); }
    bool failed() const { return m_failed; }

  private:
    const int m_concurrency;
    const std::function<void(int)> m_submit;
    std::function<void()> m_hook;
    std::atomic<int> m_budget{0};
    std::atomic<int> m_target{0};
    std::atomic<int> m_callbacks{0};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
};

// The chains of one benchmark run, for the plain callbacks of the URL lookups.
Chains* g_chains = nullptr;
std::vector<Orvex::UrlInfoRequest> g_records;  // one per chain

void OnUrlLookup(Orvex::UrlInfoRequest* record, unsigned) {
    // Read before the next lookup reuses the record: the library is done with it.
    const bool answered = record->status == Orvex::StatusCloud;
    g_chains->Completed(static_cast<int>(record - g_records.data()), answered);
}

void SubmitUrlLookup(int chain) {
    Orvex::UrlInfoRequest& record = g_records[static_cast<size_t>(chain)];
    record = Orvex::UrlInfoRequest();
    strcpy(record.url, kUrl);
    if (!Orvex::LookupUrlInfo(&record, 1, &OnUrlLookup)) g_chains->Completed(chain, false);
}

// The lookups of one kind for the chains; the ping tasks report through one outcome.
class Lookups {
  public:
    Lookups(Kind kind, int concurrency)
        : m_outcome(std::make_shared<OrvexTest::PingOutcome>()),
          m_chains(concurrency, [this, kind](int chain) {
              if (kind == Kind::Url)
                  SubmitUrlLookup(chain);
              else
                  Orvex::TaskManager::Instance().Submit(
                      new OrvexTest::PingTask(m_outcome, "bench"));
          }) {
        if (kind == Kind::Url) {
            g_records.assign(static_cast<size_t>(concurrency), Orvex::UrlInfoRequest());
            g_chains = &m_chains;
        } else {
            m_outcome->OnCallback([this] { m_chains.Completed(0, true); });
        }
    }
    ~Lookups() { m_outcome->OnCallback(nullptr); }
    Chains& chains() { return m_chains; }

  private:
    std::shared_ptr<OrvexTest::PingOutcome> m_outcome;
    Chains m_chains;
};

void LookupsThreads(benchmark::State& state, Kind kind) {
    const int concurrency = static_cast<int>(state.range(0));
    OrvexTest::ScopedConfig config(
        BenchConfig(WireOf(kind).standIn->port(), concurrency, true, kind));
    Orvex::Initialize();
    {
        Lookups lookups(kind, concurrency);
        Chains& chains = lookups.chains();
        const Usage start = ProcessUsage();
        for (auto _ : state) {
            chains.BeginIteration();
            if (!chains.WaitForIteration() || chains.failed()) {
                state.SkipWithError("lookups did not finish");
                break;
            }
        }
        Report(state, start, concurrency * kChainLength);
        Orvex::Shutdown();
    }
}

// A host's event loop behind iPoll: run until Exit.
class HostLoop {
  public:
    virtual ~HostLoop() = default;
    virtual Orvex::iPoll* Poll() = 0;
    virtual void Run() = 0;
    virtual void Exit() = 0;
};

class SelectLoop : public HostLoop {
  public:
    Orvex::iPoll* Poll() override { return &m_poll; }
    void Run() override { m_poll.EventLoop(); }
    void Exit() override { m_poll.Exit(); }

  private:
    Orvex::SelectPoll m_poll;
};

// iPoll on a libevent event_base, as a host whose loop is libevent's writes it: each
// registration is a persistent event, each timer an event of its own. Used from the loop's
// thread only (the benchmark submits from there), so no locking.
class LibeventLoop : public HostLoop, public Orvex::iPoll {
  public:
    LibeventLoop() : m_base(event_base_new()) {}
    ~LibeventLoop() override {
        for (auto& entry : m_registrations) event_free(entry.second->handle);
        for (auto& entry : m_timers) event_free(entry.second->handle);
        event_base_free(m_base);
    }
    Orvex::iPoll* Poll() override { return this; }
    void Run() override { event_base_loop(m_base, 0); }
    void Exit() override { event_base_loopbreak(m_base); }

    int CreateTimer(int ms, Orvex::PollCallback callback, void* arg, bool periodic) override {
        if (ms <= 0 || callback == nullptr) return 0;
        const int id = ++m_lastTimer;
        std::unique_ptr<Registration>& timer = m_timers[id];
        timer.reset(new Registration{this, nullptr, callback, arg, periodic ? id : 0, id});
        timer->handle = event_new(m_base, -1, periodic ? EV_PERSIST : 0, &OnTimer, timer.get());
        const timeval interval{ms / 1000, (ms % 1000) * 1000};
        event_add(timer->handle, &interval);
        return periodic ? id : 0;
    }
    void DestroyTimer(int id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        event_free(it->second->handle);
        m_timers.erase(it);
    }
    void Monitor(int fd, int event, Orvex::PollCallback callback, void* arg) override {
        if (fd < 0 || callback == nullptr || (event != Orvex::PollRead && event != Orvex::PollWrite))
            return;
        std::unique_ptr<Registration>& registration = m_registrations[{fd, event}];
        if (registration) return;  // an existing registration wins
        registration.reset(new Registration{this, nullptr, callback, arg, fd, 0});
        registration->handle =
            event_new(m_base, fd, short((event == Orvex::PollRead ? EV_READ : EV_WRITE) | EV_PERSIST),
                      &OnReady, registration.get());
        event_add(registration->handle, nullptr);
    }
    void Remove(int fd, int event) override {
        auto it = m_registrations.find({fd, event});
        if (it == m_registrations.end()) return;
        event_free(it->second->handle);
        m_registrations.erase(it);
    }

  private:
    struct Registration {
        LibeventLoop* loop;
        ::event* handle;
        Orvex::PollCallback callback;
        void* arg;
        int value;  // what the callback is given
        int timer;  // the timer's key, 0 for a descriptor
    };

    // The callback may remove its own registration: what it needs is copied first.
    static void OnReady(evutil_socket_t, short, void* context) {
        const Registration copy = *static_cast<Registration*>(context);
        copy.callback(copy.arg, copy.value);
    }
    static void OnTimer(evutil_socket_t, short, void* context) {
        const Registration copy = *static_cast<Registration*>(context);
        // A one-shot timer is done once it fired.
        if (copy.value == 0) copy.loop->DestroyTimer(copy.timer);
        copy.callback(copy.arg, copy.value);
    }

    event_base* m_base;
    std::map<std::pair<int, int>, std::unique_ptr<Registration>> m_registrations;
    std::map<int, std::unique_ptr<Registration>> m_timers;
    int m_lastTimer = 0;
};

void LookupsEvent(benchmark::State& state, Kind kind, HostLoop& loop) {
    const int concurrency = static_cast<int>(state.range(0));
    OrvexTest::ScopedConfig config(
        BenchConfig(WireOf(kind).standIn->port(), concurrency, false, kind));
    Orvex::SetPoller(loop.Poll());
    Orvex::Initialize();
    {
        Lookups lookups(kind, concurrency);
        Chains& chains = lookups.chains();
        // The last callback of an iteration ends the loop, so no timer adds to it.
        chains.SetHook([&] {
            if (chains.Finished()) loop.Exit();
        });
        const Usage start = ProcessUsage();
        for (auto _ : state) {
            chains.BeginIteration();
            if (!chains.Finished()) loop.Run();
            if (!chains.Finished() || chains.failed()) {
                state.SkipWithError("lookups did not finish");
                break;
            }
        }
        Report(state, start, concurrency * kChainLength);
        Orvex::Shutdown();
    }
    Orvex::SetPoller(nullptr);
}

void BM_LookupsThreads(benchmark::State& state) {
    LookupsThreads(state, Kind::Ping);
}
void BM_LookupsEvent(benchmark::State& state) {
    SelectLoop loop;
    LookupsEvent(state, Kind::Ping, loop);
}
void BM_UrlLookupsThreads(benchmark::State& state) {
    LookupsThreads(state, Kind::Url);
}
void BM_UrlLookupsEvent(benchmark::State& state) {
    SelectLoop loop;
    LookupsEvent(state, Kind::Url, loop);
}
void BM_UrlLookupsLibevent(benchmark::State& state) {
    LibeventLoop loop;
    LookupsEvent(state, Kind::Url, loop);
}

// Persistent connections to a stand-in, closed when it goes; empty when one did not connect.
std::vector<int> Connect(const Wire& wire, int count) {
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        const int fd = OrvexBench::ConnectLoopback(wire.standIn->port());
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
// next request as soon as its reply is read, while the iteration's one budget lasts.
void BareOneThread(benchmark::State& state, Kind kind) {
    constexpr int kMaxEvents = 64;
    const int concurrency = static_cast<int>(state.range(0));
    const Wire& wire = WireOf(kind);
    std::vector<int> sockets = Connect(wire, concurrency);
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
    epoll_event events[kMaxEvents];
    const Usage start = ProcessUsage();
    bool ok = true;
    for (auto _ : state) {
        int pending = concurrency * kChainLength;
        int budget = concurrency * (kChainLength - 1);
        for (int fd : sockets) ok = ok && OrvexBench::WriteAll(fd, wire.frame.data(), wire.frame.size());
        while (ok && pending > 0) {
            const int ready = epoll_wait(poller, events, kMaxEvents, OrvexTest::kWaitMs);
            ok = ready > 0;
            for (int e = 0; ok && e < ready; ++e) {
                const uint32_t i = events[e].data.u32;
                // A reply this small arrives whole: the reads do not wait.
                ok = ReadReply(sockets[i], reply);
                --pending;
                if (ok && budget > 0) {
                    --budget;
                    ok = OrvexBench::WriteAll(sockets[i], wire.frame.data(), wire.frame.size());
                }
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

// The bare client of thread mode: one blocking thread per connection, each making exchanges one
// after another while the iteration's one budget lasts; the threads start together each
// iteration.
void BareThreads(benchmark::State& state, Kind kind) {
    const int concurrency = static_cast<int>(state.range(0));
    const Wire& wire = WireOf(kind);
    std::vector<int> sockets = Connect(wire, concurrency);
    if (sockets.empty()) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int generation = 0;
    int finished = 0;
    bool stop = false;
    std::atomic<int> budget{0};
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
                while (budget.fetch_sub(1, std::memory_order_relaxed) > 0) {
                    if (!Exchange(fd, wire.frame, reply)) failed = true;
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
        budget = concurrency * kChainLength;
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

void BM_BareOneThread(benchmark::State& state) {
    BareOneThread(state, Kind::Ping);
}
void BM_BareThreads(benchmark::State& state) {
    BareThreads(state, Kind::Ping);
}
void BM_UrlBareOneThread(benchmark::State& state) {
    BareOneThread(state, Kind::Url);
}
void BM_UrlBareThreads(benchmark::State& state) {
    BareThreads(state, Kind::Url);
}

constexpr int kConcurrencies[] = {1, 4, 16};

std::vector<OrvexBench::Ratio> Ratios() {
    std::vector<OrvexBench::Ratio> ratios;
    const struct {
        const char* label;
        const char* library;
        const char* bare;
        int aimedConcurrency;  // the concurrency whose rate has an aim of at least 0.8 (0: none)
        int alsoAimed;
    } pairs[] = {
        {"ping, event mode / bare, one thread", "BM_LookupsEvent", "BM_BareOneThread", 0, 0},
        {"ping, thread mode / bare, a thread per connection", "BM_LookupsThreads",
         "BM_BareThreads", 0, 0},
        {"URL lookups, event mode (SelectPoll) / bare epoll client", "BM_UrlLookupsEvent",
         "BM_UrlBareOneThread", 16, 1},
        {"URL lookups, libevent host loop / bare epoll client", "BM_UrlLookupsLibevent",
         "BM_UrlBareOneThread", 16, 0},
        {"URL lookups, thread mode / bare, a thread per connection", "BM_UrlLookupsThreads",
         "BM_UrlBareThreads", 16, 0},
    };
    for (int concurrency : kConcurrencies) {
        for (const auto& pair : pairs) {
            const std::string suffix = "/" + std::to_string(concurrency) + "/real_time";
            const std::string label = std::to_string(concurrency) + " in flight, " + pair.label;
            const bool aimed =
                concurrency == pair.aimedConcurrency || concurrency == pair.alsoAimed;
            ratios.push_back({label + ", lookups/s", pair.library + suffix, pair.bare + suffix,
                              "items_per_second", "", aimed ? ">= 0.8" : ""});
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
        {"BM_UrlBareOneThread", BM_UrlBareOneThread},
        {"BM_UrlBareThreads", BM_UrlBareThreads},
        {"BM_UrlLookupsThreads", BM_UrlLookupsThreads},
        {"BM_UrlLookupsEvent", BM_UrlLookupsEvent},
        {"BM_UrlLookupsLibevent", BM_UrlLookupsLibevent},
    };
    for (const auto& b : benchmarks) {
        benchmark::internal::Benchmark* registered =
            benchmark::RegisterBenchmark(b.name, b.run)->UseRealTime();
        for (int concurrency : kConcurrencies) registered->Arg(concurrency);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!WireOf(Kind::Ping).ok() || !WireOf(Kind::Url).ok()) {
        std::fprintf(stderr, "EngineBench: the stand-in services did not start\n");
        return 1;
    }
    Register();
    return OrvexBench::RunWithRatios(argc, argv, Ratios());
}
