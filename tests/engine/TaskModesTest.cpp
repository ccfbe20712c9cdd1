// A small lookup task run end to end against the fake service in every way a task runs:
// synchronously (also with a poller set), on worker threads, in event mode on SelectPoll, and in
// event mode without a poller. Every path ends with exactly one callback and the task deleted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/TaskManager.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SilentService.h"
#include "tests/support/VanishingService.h"

namespace OrvexTest {
namespace {

using Orvex::TaskManager;

enum class Mode { Sync, SyncWithPoller, Threads, ThreadsWithPoller, Event, EventWithoutPoller };

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Sync:
            return "Sync";
        case Mode::SyncWithPoller:
            return "SyncWithPoller";
        case Mode::Threads:
            return "Threads";
        case Mode::ThreadsWithPoller:
            return "ThreadsWithPoller";
        case Mode::Event:
            return "Event";
        case Mode::EventWithoutPoller:
            return "EventWithoutPoller";
    }
    return "?";
}

constexpr uint8_t kWorkers = 4;

// The library started in one mode for one test, and stopped again.
class ModeRun {
  public:
    ModeRun(Mode mode, Orvex::ConfigData data) : m_mode(mode), m_config(Prepare(mode, data)) {
        // The poller is set but only event mode runs its loop: the other modes must not need it.
        if (mode == Mode::Event || mode == Mode::SyncWithPoller ||
            mode == Mode::ThreadsWithPoller) {
            Orvex::SetPoller(&m_poll);
        }
        EXPECT_TRUE(Orvex::Initialize());
    }
    ~ModeRun() {
        Orvex::Shutdown();
        EXPECT_FALSE(Orvex::TCPConnection::HasPoll());
    }

    // Runs one task the way this mode does.
    void Run(std::shared_ptr<PingOutcome> outcome, const std::string& item, bool local = false) {
        if (m_mode == Mode::Sync || m_mode == Mode::SyncWithPoller) {
            PingTask task(outcome, item, local);
            TaskManager::Instance().Execute(&task);
            return;
        }
        TaskManager::Instance().Submit(new PingTask(outcome, item, local));
    }

    // Waits until count tasks have called back and are gone.
    bool Wait(const PingOutcome& outcome, int count) {
        auto finished = [&] {
            return outcome.callbacks() >= count && outcome.destroyed() >= count;
        };
        if (m_mode == Mode::Event) return RunLoopUntil(m_poll, finished);
        if (!outcome.WaitForDestroyed(count)) return false;
        return finished();
    }

    Orvex::SelectPoll& poll() { return m_poll; }

  private:
    static Orvex::ConfigData Prepare(Mode mode, Orvex::ConfigData data) {
        data.ThreadPoolSize =
            mode == Mode::Threads || mode == Mode::ThreadsWithPoller ? kWorkers : 0;
        return data;
    }

    Mode m_mode;
    ScopedConfig m_config;
    Orvex::SelectPoll m_poll;
};

class TaskModesTest : public ::testing::TestWithParam<Mode> {
  protected:
    Orvex::ConfigData Config() const {
        return EngineConfig(m_service.address(), m_service.FramedPort());
    }

    FakeCloudService m_service;
};

TEST_P(TaskModesTest, AnsweredByTheService) {
    m_service.On("1.0/test", "ping", PingAnswer);
    ModeRun run(GetParam(), Config());
    auto outcome = std::make_shared<PingOutcome>();
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusCloud, outcome->status());
    ASSERT_EQ(1u, m_service.RequestCount());
    EXPECT_EQ("ping", m_service.Requests()[0].query);
}

TEST_P(TaskModesTest, AnsweredLocallyWithoutTheService) {
    ModeRun run(GetParam(), Config());
    auto outcome = std::make_shared<PingOutcome>();
    run.Run(outcome, "alpha", true);
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusCache, outcome->status());
    EXPECT_EQ(0, m_service.Connections(FakeCloudService::Carrier::Framed));
}

TEST_P(TaskModesTest, FailedReply) {
    m_service.On("1.0/test", "ping", [](const FakeCloudService::Request&) {
        return FakeCloudService::StatusReply(500);
    });
    ModeRun run(GetParam(), Config());
    auto outcome = std::make_shared<PingOutcome>();
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
}

TEST_P(TaskModesTest, RefusedConnection) {
    Orvex::ConfigData data = Config();
    data.OrvexServer = "127.0.0.1";
    data.OrvexPort = ClosedPort();
    ModeRun run(GetParam(), data);
    auto outcome = std::make_shared<PingOutcome>();
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
}

// Nothing to connect to: the exchange cannot start, and the task still calls back once, failed
// (a worker thread used to delete it silently).
TEST_P(TaskModesTest, NoServerToConnectToFailsTheTask) {
    const struct {
        const char* name;
        std::string server;
        bool zeroPort;
    } cases[] = {
        {"no server name", "", false},
        {"port 0", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Orvex::ConfigData data = Config();
        data.OrvexServer = c.server;
        if (c.zeroPort) data.OrvexPort = 0;
        ModeRun run(GetParam(), data);
        auto outcome = std::make_shared<PingOutcome>();
        run.Run(outcome, "alpha");
        ASSERT_TRUE(run.Wait(*outcome, 1));
        EXPECT_EQ(1, outcome->callbacks());
        EXPECT_EQ(Orvex::StatusFailed, outcome->status());
    }
    EXPECT_EQ(0u, m_service.RequestCount());
}

// A task whose exchange cannot start and that does not fail itself.
class UnstartableTask : public PingTask {
  public:
    using PingTask::PingTask;
    bool DoNetwork() override { return false; }
};

// Submitted, such a task is failed through its OnError before it goes, on a worker thread as in
// event mode; run synchronously, Execute returns false to its caller.
TEST_P(TaskModesTest, TaskThatCannotStartIsFailedBeforeItGoes) {
    ModeRun run(GetParam(), Config());
    auto outcome = std::make_shared<PingOutcome>();
    if (GetParam() == Mode::Sync || GetParam() == Mode::SyncWithPoller) {
        UnstartableTask task(outcome, "alpha");
        EXPECT_FALSE(TaskManager::Instance().Execute(&task));
        EXPECT_EQ(0, outcome->callbacks());
        return;
    }
    TaskManager::Instance().Submit(new UnstartableTask(outcome, "alpha"));
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
}

TEST_P(TaskModesTest, RestartThenSuccess) {
    m_service.On("1.0/test", "ping", PingAnswer);
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    ModeRun run(GetParam(), Config());
    auto outcome = std::make_shared<PingOutcome>();
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusCloud, outcome->status());
    EXPECT_EQ(2u, m_service.RequestCount());
}

TEST_P(TaskModesTest, RestartThenSecondEndOfStream) {
    m_service.On("1.0/test", "ping", PingAnswer);
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    ModeRun run(GetParam(), Config());
    auto outcome = std::make_shared<PingOutcome>();
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
    EXPECT_EQ(2u, m_service.RequestCount());
}

// The reconnect of the restart fails inside the read that restarted, so the task fails through a
// nested OnError; it must survive until that read has returned.
TEST_P(TaskModesTest, RestartThenRefusedReconnect) {
    VanishingService vanishing;
    Orvex::ConfigData data = Config();
    data.OrvexServer = "127.0.0.1";
    data.OrvexPort = vanishing.port();
    ModeRun run(GetParam(), data);
    auto outcome = std::make_shared<PingOutcome>();
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
    EXPECT_TRUE(vanishing.served());
}

TEST_P(TaskModesTest, ManyTasksAllCallBackOnce) {
    if (GetParam() == Mode::Sync || GetParam() == Mode::SyncWithPoller)
        GTEST_SKIP() << "lookups with callbacks only: a synchronous lookup has none";
    m_service.On("1.0/test", "ping", PingAnswer);
    ModeRun run(GetParam(), Config());
    constexpr int kTasks = 9;
    auto outcome = std::make_shared<PingOutcome>();
    for (int i = 0; i < kTasks; ++i) run.Run(outcome, "item" + std::to_string(i));
    ASSERT_TRUE(run.Wait(*outcome, kTasks));
    EXPECT_EQ(kTasks, outcome->callbacks());
    EXPECT_EQ(static_cast<size_t>(kTasks), m_service.RequestCount());
    EXPECT_EQ(0u, TaskManager::Instance().QueueLength());
}

// The service resets a kept connection after its reply: the next lookup's first write on it
// fails, and the request goes once more on a new connection, as after an end of stream.
TEST_P(TaskModesTest, WriteOnAKeptConnectionTheServiceResetIsSentOnceMore) {
    const std::string body = "{\"status\":200,\"results\":[{\"answer\":\"x\"}]}";
    std::string frame(4, '\0');
    frame[3] = static_cast<char>(body.size());
    using Script = ScriptedPeer::Script;
    ScriptedPeer peer(Script().ReadUntil("}").Send(frame + body).Reset());
    ModeRun run(GetParam(), EngineConfig("127.0.0.1", peer.port()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto outcome = std::make_shared<PingOutcome>();
        run.Run(outcome, "alpha");
        ASSERT_TRUE(run.Wait(*outcome, 1));
        EXPECT_EQ(Orvex::StatusCloud, outcome->status());
        // The reset has reached the kept connection before the next lookup writes on it.
        ASSERT_TRUE(peer.WaitForScriptRuns(round + 1, kWaitMs));
    }
    EXPECT_TRUE(peer.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, TaskModesTest,
                         ::testing::Values(Mode::Sync, Mode::SyncWithPoller, Mode::Threads,
                                           Mode::ThreadsWithPoller, Mode::Event,
                                           Mode::EventWithoutPoller),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(ModeName(info.param));
                         });

// A callback on a worker that stops, restarts or reconfigures the library would stop or change
// the thread it runs on: each call is refused with a logged reason, and the library goes on.
TEST(TaskCallbackShutdownTest, RefusedOnAWorker) {
    FakeCloudService service;
    service.On("1.0/test", "ping", PingAnswer);
    CapturedLog log(2);
    ModeRun run(Mode::Threads, EngineConfig(service.address(), service.FramedPort()));
    auto outcome = std::make_shared<PingOutcome>();
    std::atomic<bool> initialized(true);
    std::atomic<bool> configured(true);
    Orvex::ConfigData other = EngineConfig(service.address(), ClosedPort());
    outcome->OnCallback([&] {
        Orvex::Shutdown();
        initialized = Orvex::Initialize();
        configured = Orvex::SetConfiguration("/nonexistent-but-refused-first");
        Orvex::SetConfigurationData(&other);
        Orvex::SetPoller(&run.poll());
    });
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(Orvex::StatusCloud, outcome->status());
    EXPECT_FALSE(initialized);
    EXPECT_FALSE(configured);
    for (const char* call : {"Shutdown", "Initialize", "SetConfiguration", "SetConfigurationData",
                             "SetPoller"}) {
        EXPECT_EQ(log.Count(std::string(call) + " refused: called on a thread of the library"), 1u)
            << call << "\n" << log.Text();
    }
    EXPECT_FALSE(Orvex::TCPConnection::HasPoll());
    // Still running, on the settings it had.
    auto next = std::make_shared<PingOutcome>();
    run.Run(next, "beta");
    ASSERT_TRUE(run.Wait(*next, 1));
    EXPECT_EQ(Orvex::StatusCloud, next->status());
}

// In event mode the callback runs on the host's loop: Shutdown from there stops the library, and
// the task whose callback called it goes once that call has returned.
TEST(TaskCallbackShutdownTest, WorksOnTheHostsLoop) {
    FakeCloudService service;
    service.On("1.0/test", "ping", PingAnswer);
    CapturedLog log(2);
    ModeRun run(Mode::Event, EngineConfig(service.address(), service.FramedPort()));
    auto outcome = std::make_shared<PingOutcome>();
    outcome->OnCallback([] { Orvex::Shutdown(); });
    run.Run(outcome, "alpha");
    ASSERT_TRUE(run.Wait(*outcome, 1));
    EXPECT_EQ(Orvex::StatusCloud, outcome->status());
    EXPECT_EQ(outcome->destroyed(), 1);
    EXPECT_FALSE(log.Contains("refused")) << log.Text();
    EXPECT_FALSE(Orvex::TCPConnection::HasPoll());
    EXPECT_EQ(TaskManager::Instance().PoolSize(), 0u);
}

// The HTTP carriers run the same exchange (port 80 and 443 choose them).
TEST(TaskCarriersTest, AnsweredOverHttpAndHttps) {
    FakeCloudService service;
    if (!service.HasHttp()) GTEST_SKIP() << service.HttpError();
    service.On("1.0/test", "ping", PingAnswer);
    for (uint16_t port : {service.HttpPort(), service.HttpsPort()}) {
        SCOPED_TRACE(port);
        for (Mode mode : {Mode::Sync, Mode::Threads, Mode::Event}) {
            SCOPED_TRACE(ModeName(mode));
            Orvex::ConfigData data = EngineConfig(service.address(), port);
            ModeRun run(mode, data);
            auto outcome = std::make_shared<PingOutcome>();
            run.Run(outcome, "alpha");
            ASSERT_TRUE(run.Wait(*outcome, 1));
            EXPECT_EQ(Orvex::StatusCloud, outcome->status());
        }
    }
}

}  // namespace
}  // namespace OrvexTest

namespace OrvexTest {
namespace {

// Submits perThread ping tasks from each of threads host threads and waits for the threads.
void SubmitFromHostThreads(const std::shared_ptr<PingOutcome>& outcome, int threads,
                           int perThread) {
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t) {
        hosts.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                TaskManager::Instance().Submit(new PingTask(outcome, "x"));
            }
        });
    }
    for (std::thread& host : hosts) host.join();
}

// Under the poller no socket time-out bounds the wait for a reply: each exchange fails after
// "RcvTimeout" seconds without progress, gives its pooled connection back, and the queued task
// behind the two that held the pool gets its turn and fails the same way.
TEST(TaskEventSilentServiceTest, EveryExchangeFailsAfterTheReceiveTimeout) {
    SilentService silent;
    Orvex::ConfigData data = EngineConfig("127.0.0.1", silent.port());
    ScopedConfig config(data);
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    ASSERT_TRUE(Orvex::Initialize());
    constexpr int kTasks = 3;
    auto outcome = std::make_shared<PingOutcome>();
    for (int i = 0; i < kTasks; ++i) TaskManager::Instance().Submit(new PingTask(outcome, "x"));
    EXPECT_EQ(1u, TaskManager::Instance().QueueLength());
    EXPECT_TRUE(RunLoopUntil(poll, [&] { return outcome->destroyed() >= kTasks; }));
    EXPECT_EQ(kTasks, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
    EXPECT_FALSE(TaskManager::Instance().HasPendingTasks());
    Orvex::Shutdown();
}

// The same with the loop on a thread of its own and several host threads submitting: the watches
// start on the host threads while the loop's thread ticks them, and each lookup still fails once.
TEST(TaskEventSilentServiceThreadedTest, LookupsFromOtherThreadsFailAfterTheReceiveTimeout) {
    SilentService silent;
    ScopedConfig config(EngineConfig("127.0.0.1", silent.port()));
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    ASSERT_TRUE(Orvex::Initialize());
    std::thread loop([&] { poll.EventLoop(); });
    constexpr int kThreads = 3;
    constexpr int kPerThread = 2;
    constexpr int kTasks = kThreads * kPerThread;
    auto outcome = std::make_shared<PingOutcome>();
    SubmitFromHostThreads(outcome, kThreads, kPerThread);
    // Two connections, each lookup held for about "RcvTimeout": a generous bound for the rounds.
    EXPECT_TRUE(outcome->WaitForDestroyed(kTasks, 6 * kWaitMs));
    EXPECT_EQ(kTasks, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
    poll.Exit();
    loop.join();
    EXPECT_FALSE(TaskManager::Instance().HasPendingTasks());
    Orvex::Shutdown();
}

// Host threads may submit while the host's loop runs on a thread of its own.
TEST(TaskEventLoopThreadTest, SubmissionsFromOtherThreadsWhileTheLoopRuns) {
    FakeCloudService service;
    service.On("1.0/test", "ping", PingAnswer);
    ScopedConfig config(EngineConfig(service.address(), service.FramedPort()));
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    ASSERT_TRUE(Orvex::Initialize());
    std::thread loop([&] { poll.EventLoop(); });
    constexpr int kThreads = 3;
    constexpr int kPerThread = 4;
    auto outcome = std::make_shared<PingOutcome>();
    SubmitFromHostThreads(outcome, kThreads, kPerThread);
    EXPECT_TRUE(outcome->WaitForDestroyed(kThreads * kPerThread));
    EXPECT_EQ(kThreads * kPerThread, outcome->callbacks());
    poll.Exit();
    loop.join();
    Orvex::Shutdown();
}

}  // namespace
}  // namespace OrvexTest
