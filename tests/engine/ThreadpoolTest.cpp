#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/FileTask.h"
#include "engine/Threadpool.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

using Orvex::Threadpool;

// A background loop that sleeps its period until the pool stops, and tells how its waits ended.
class SleepingLoop : public Orvex::FileTask {
  public:
    struct Record {
        std::atomic<int> started{0};
        std::atomic<int> woken{0};
        std::atomic<int> elapsed{0};
        std::atomic<int> destroyed{0};
        // Loops that saw the pool stopping before their first wait: nothing was there to wake.
        std::atomic<int> neverWaited{0};
    };
    SleepingLoop(std::shared_ptr<Record> record, uint32_t seconds)
        : m_record(std::move(record)), m_seconds(seconds) {}
    ~SleepingLoop() override { ++m_record->destroyed; }
    bool Run() override {
        ++m_record->started;
        bool waited = false;
        while (!ShouldCloseThread()) {
            waited = true;
            if (WaitForSeconds(m_seconds)) {
                ++m_record->elapsed;
            } else {
                ++m_record->woken;
            }
        }
        if (!waited) ++m_record->neverWaited;
        return true;
    }

  private:
    std::shared_ptr<Record> m_record;
    uint32_t m_seconds;
};

class ThreadpoolTest : public ::testing::Test {
  protected:
    ThreadpoolTest() : m_config(EngineConfig(m_service.address(), m_service.FramedPort())) {
        m_service.On("1.0/test", "ping", PingAnswer);
    }
    ~ThreadpoolTest() override { Pool().Destroy(); }

    static Threadpool& Pool() { return Threadpool::Instance(); }

    FakeCloudService m_service;
    ScopedConfig m_config;
};

TEST_F(ThreadpoolTest, WorkersConnectOnlyForTheirFirstTask) {
    int threadsBefore = ThreadCount();
    Pool().SetThreadPoolSize(4);
    Pool().Initialize();
    EXPECT_TRUE(Pool().IsRunning());
    EXPECT_EQ(threadsBefore + 4, ThreadCount());
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(nullptr, Pool().GetThreadProtocol(i)) << i;
    EXPECT_EQ(nullptr, Pool().GetThreadProtocol(4));
    EXPECT_EQ(0, m_service.Connections(FakeCloudService::Carrier::Framed));

    auto outcome = std::make_shared<PingOutcome>();
    ASSERT_TRUE(Pool().AddThreadTask(new PingTask(outcome, "alpha")));
    ASSERT_TRUE(outcome->WaitForDestroyed(1));
    EXPECT_EQ(Orvex::StatusCloud, outcome->status());
    EXPECT_EQ(1, m_service.Connections(FakeCloudService::Carrier::Framed));

    Pool().Destroy();
    EXPECT_FALSE(Pool().IsRunning());
}

TEST_F(ThreadpoolTest, FiveTasksOnFourWorkersShareTheirConnections) {
    Pool().SetThreadPoolSize(4);
    Pool().Initialize();
    auto outcome = std::make_shared<PingOutcome>();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Pool().AddThreadTask(new PingTask(outcome, "x")));
    ASSERT_TRUE(outcome->WaitForDestroyed(5));
    EXPECT_EQ(5, outcome->callbacks());
    EXPECT_EQ(5u, m_service.RequestCount());
    // One connection per worker at most, kept open between tasks.
    EXPECT_LE(m_service.Connections(FakeCloudService::Carrier::Framed), 4);
    EXPECT_GE(Pool().GetMaxQueue(true), 1u);
    EXPECT_EQ(0u, Pool().GetMaxQueue(false));
}

TEST_F(ThreadpoolTest, QueuedTasksAreDeletedAtDestroyWithoutRunning) {
    Pool().SetThreadPoolSize(0);
    Pool().Initialize();
    auto outcome = std::make_shared<PingOutcome>();
    ASSERT_TRUE(Pool().AddThreadTask(new PingTask(outcome, "a")));
    ASSERT_TRUE(Pool().AddThreadTask(new PingTask(outcome, "b")));
    EXPECT_TRUE(Pool().HasPendingTasks());
    Pool().Destroy();
    EXPECT_EQ(2, outcome->destroyed());
    EXPECT_EQ(0, outcome->ran());
    EXPECT_EQ(0, outcome->callbacks());
    EXPECT_FALSE(Pool().HasPendingTasks());
    EXPECT_EQ(0u, m_service.RequestCount());
}

TEST_F(ThreadpoolTest, NothingIsAcceptedUnlessRunning) {
    auto outcome = std::make_shared<PingOutcome>();
    std::unique_ptr<PingTask> task(new PingTask(outcome, "a"));
    EXPECT_FALSE(Pool().AddThreadTask(task.get()));
    EXPECT_FALSE(Pool().AddBackgroundTask(task.get()));
    EXPECT_FALSE(Pool().HasPendingTasks());
    task.reset();
    EXPECT_EQ(1, outcome->destroyed());
}

TEST_F(ThreadpoolTest, SizeIsFixedWhileRunningAndStartsAfreshAfterDestroy) {
    const int threadsBefore = ThreadCount();
    Pool().SetThreadPoolSize(2);
    Pool().Initialize();
    Pool().SetThreadPoolSize(6);
    EXPECT_EQ(2u, Pool().GetThreadPoolSize());
    EXPECT_EQ(nullptr, Pool().GetThreadProtocol(2));
    Pool().Destroy();
    EXPECT_EQ(0u, Pool().GetThreadPoolSize());

    // Captured before the workers start: the level must not change while they log.
    CapturedLog log(4);
    // A joined thread can stay listed for a moment where threads are emulated (qemu-user).
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }))
        << ThreadCount() << " threads after Destroy, " << threadsBefore << " before";
    Pool().SetThreadPoolSize(3);
    Pool().Initialize();
    EXPECT_EQ(threadsBefore + 3, ThreadCount());
    auto outcome = std::make_shared<PingOutcome>();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(Pool().AddThreadTask(new PingTask(outcome, "x")));
    ASSERT_TRUE(outcome->WaitForDestroyed(6));
    Pool().Destroy();
    // Every worker of the new start has its own index from 0.
    for (const char* line : {"Thread 0 exited", "Thread 1 exited", "Thread 2 exited"}) {
        EXPECT_EQ(1u, log.Count(line)) << log.Text();
    }
}

// A host callback that submits the next lookup from a worker: that worker runs it next, the
// whole chain on one thread, while the other workers stay asleep.
TEST_F(ThreadpoolTest, ChainSubmittedFromAWorkerRunsOnThatWorker) {
    constexpr int kChain = 4;
    constexpr int kGraceMs = 50;
    Pool().SetThreadPoolSize(4);
    Pool().Initialize();
    auto outcome = std::make_shared<PingOutcome>();
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    bool pendingWhileSlotted = true;
    outcome->OnCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        if (static_cast<int>(threads.size()) == kChain) return;
        ASSERT_TRUE(Pool().AddThreadTask(new PingTask(outcome, "next", true)));
        // A queued task would be taken by an idle worker within this time; the slotted one
        // waits for this callback to return, and counts as pending meanwhile.
        const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
        while (Pool().HasPendingTasks() && std::chrono::steady_clock::now() < grace)
            std::this_thread::yield();
        pendingWhileSlotted = pendingWhileSlotted && Pool().HasPendingTasks();
    });
    ASSERT_TRUE(Pool().AddThreadTask(new PingTask(outcome, "first", true)));
    ASSERT_TRUE(outcome->WaitForDestroyed(kChain));
    outcome->OnCallback(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(kChain, static_cast<int>(threads.size()));
    for (int i = 1; i < kChain; ++i) EXPECT_EQ(threads[0], threads[i]) << "lookup " << i;
    EXPECT_TRUE(pendingWhileSlotted);
    EXPECT_EQ(kChain, outcome->callbacks());
    EXPECT_GE(Pool().GetMaxQueue(false), 1u);
}

// A host callback that submits a lookup and then waits on its worker for that lookup's answer:
// with another worker idle, that worker takes the waiting task, as it would take a queued one,
// instead of leaving it for ever behind the callback that waits for it.
TEST_F(ThreadpoolTest, TaskSubmittedFromAWaitingCallbackIsTakenByAnIdleWorker) {
    constexpr auto kBound = std::chrono::seconds(10);
    Pool().SetThreadPoolSize(2);
    Pool().Initialize();
    auto first = std::make_shared<PingOutcome>();
    auto next = std::make_shared<PingOutcome>();
    std::atomic<bool> answered{false};
    std::thread::id firstThread;
    std::thread::id nextThread;
    next->OnCallback([&] { nextThread = std::this_thread::get_id(); });
    first->OnCallback([&] {
        firstThread = std::this_thread::get_id();
        ASSERT_TRUE(Pool().AddThreadTask(new PingTask(next, "next", true)));
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (next->callbacks() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        answered = next->callbacks() == 1;
    });
    ASSERT_TRUE(Pool().AddThreadTask(new PingTask(first, "first", true)));
    ASSERT_TRUE(first->WaitForDestroyed(1));
    ASSERT_TRUE(next->WaitForDestroyed(1));
    first->OnCallback(nullptr);
    next->OnCallback(nullptr);
    EXPECT_TRUE(answered);
    EXPECT_EQ(1, next->callbacks());
    EXPECT_EQ(1, next->ran());
    EXPECT_NE(firstThread, nextThread);
    EXPECT_FALSE(Pool().HasPendingTasks());
}

// The next task taken by a worker whose pool then stops is deleted at Destroy without running,
// as a queued one is.
TEST_F(ThreadpoolTest, TaskSubmittedFromAWorkerIsDeletedWhenThePoolStops) {
    Pool().SetThreadPoolSize(1);
    Pool().Initialize();
    auto first = std::make_shared<PingOutcome>();
    auto next = std::make_shared<PingOutcome>();
    std::atomic<bool> submitted{false};
    first->OnCallback([&] {
        ASSERT_TRUE(Pool().AddThreadTask(new PingTask(next, "next", true)));
        submitted = true;
        // Returns once Destroy has begun, so the worker's next look finds the pool stopping.
        EXPECT_TRUE(WaitFor([] { return !Pool().IsRunning(); }));
    });
    ASSERT_TRUE(Pool().AddThreadTask(new PingTask(first, "first", true)));
    ASSERT_TRUE(WaitFor([&] { return submitted.load(); }));
    Pool().Destroy();
    EXPECT_EQ(1, first->destroyed());
    EXPECT_EQ(1, next->destroyed());
    EXPECT_EQ(0, next->ran());
    EXPECT_EQ(0, next->callbacks());
    EXPECT_FALSE(Pool().HasPendingTasks());
}

TEST_F(ThreadpoolTest, DestroyWakesBackgroundLoopsInTheirLongWait) {
    Pool().SetThreadPoolSize(0);
    Pool().Initialize();
    auto record = std::make_shared<SleepingLoop::Record>();
    constexpr uint32_t kHourSeconds = 3600;
    ASSERT_TRUE(Pool().AddBackgroundTask(new SleepingLoop(record, kHourSeconds)));
    ASSERT_TRUE(Pool().AddBackgroundTask(new SleepingLoop(record, kHourSeconds)));
    for (int i = 0; i < 1000 && record->started.load() < 2; ++i) usleep(10000);
    ASSERT_EQ(2, record->started.load());
    // Returns only once both loops have ended; they sleep an hour unless woken. A loop counted as
    // started may still be short of its wait when Destroy begins, and then never sleeps.
    Pool().Destroy();
    EXPECT_EQ(2, record->woken.load() + record->neverWaited.load());
    EXPECT_EQ(0, record->elapsed.load());
    EXPECT_EQ(2, record->destroyed.load());
}

TEST_F(ThreadpoolTest, BackgroundWaitRunsItsFullPeriod) {
    Pool().SetThreadPoolSize(0);
    Pool().Initialize();
    auto record = std::make_shared<SleepingLoop::Record>();
    ASSERT_TRUE(Pool().AddBackgroundTask(new SleepingLoop(record, 1)));
    for (int i = 0; i < 1000 && record->elapsed.load() < 1; ++i) usleep(10000);
    EXPECT_GE(record->elapsed.load(), 1);
    Pool().Destroy();
    EXPECT_EQ(1, record->woken.load());
}

TEST_F(ThreadpoolTest, WaitAfterDestroyHasBegunReturnsAtOnce) {
    // Not running: a loop must not sleep at all.
    auto record = std::make_shared<SleepingLoop::Record>();
    struct Probe : SleepingLoop {
        using SleepingLoop::SleepingLoop;
        bool Wait() { return WaitForNextUpdate(60); }
    } probe(record, 3600);
    EXPECT_TRUE(probe.ShouldCloseThread());
    EXPECT_FALSE(probe.Wait());
}

TEST(BackgroundTaskEventTest, WaitTimesOutAndBroadcastWakes) {
    Threadpool::BackgroundTaskEvent event;
    EXPECT_EQ(Threadpool::BackgroundTaskEvent::kTimedOut, event.Wait(1));
    std::atomic<int> result{-1};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        Orvex::ScopedLock lock(event.Lock());
        waiting = true;
        result = event.WaitLocked(3600);
    });
    // Broadcast takes the lock, so once the waiter announced itself it is inside the wait.
    while (!waiting.load()) usleep(1000);
    event.Broadcast();
    waiter.join();
    EXPECT_EQ(0, result.load());
}

}  // namespace
}  // namespace OrvexTest
