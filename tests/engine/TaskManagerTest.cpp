/*
 * Drives the task manager through its task life cycle: taking a pooled connection, waiting in the
 * queue, finishing, failing to start and being shut down. Submitted tasks belong to the manager,
 * which deletes them, so the tests watch them through a shared outcome that counts callbacks and
 * deletions and outlives the task. Helper tasks hold a connection until told to finish, or refuse
 * to start, which makes a full pool and its release happen at chosen moments. A recording poller
 * shows when the queue timer is created and destroyed.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/TaskManager.h"
#include "engine/Threadpool.h"
#include "net/OrvexProtocol.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/RecordingPoll.h"

namespace OrvexTest {
namespace {

using Orvex::TaskManager;

// A task that takes its pooled connection and holds it until the test finishes it.
class HoldTask : public Orvex::Task {
  public:
    // The outcome is shared with the test, which can still read the counts after the manager has
    // deleted the task.
    explicit HoldTask(std::shared_ptr<PingOutcome> outcome) : m_outcome(std::move(outcome)) {}
    ~HoldTask() override { m_outcome->Destroyed(); }
    void SetProtocol(Orvex::OrvexProtocol* protocol) override { m_protocol = protocol; }
    bool DoNetwork() override {
        m_query.SetProtocol(m_protocol);
        m_started = true;
        return true;
    }
    void OnError() override { Finish(); }
    // Releases the connection and completes; the manager deletes the task inside this call.
    void Finish() {
        // The connection is given back before SetDone, because completion starts the next queued
        // task at once and that task needs it. After SetDone the object is gone, so nothing may
        // follow that call.
        m_query.Cancel();
        m_outcome->Callback(Orvex::StatusCloud);
        SetDone(true);
    }
    bool started() const { return m_started; }

  private:
    std::shared_ptr<PingOutcome> m_outcome;
    Orvex::OrvexProtocol* m_protocol = nullptr;
    PingQuery m_query;
    bool m_started = false;
};

// A task whose start fails without telling anybody: its exchange will never call it again.
class StuckTask : public Orvex::Task {
  public:
    // With completesOnError false the task reports its failure but does not mark itself done. The
    // manager has to delete it in that case too, and just once in both.
    StuckTask(std::shared_ptr<PingOutcome> outcome, bool completesOnError)
        : m_outcome(std::move(outcome)), m_completesOnError(completesOnError) {}
    ~StuckTask() override { m_outcome->Destroyed(); }
    void SetProtocol(Orvex::OrvexProtocol* protocol) override { m_protocol = protocol; }
    bool DoNetwork() override {
        m_query.SetProtocol(m_protocol);
        // The query already has the connection at this point, so a failed start must also give it
        // back; OnError does so through Cancel.
        return false;
    }
    void OnError() override {
        m_query.Cancel();
        m_outcome->Callback(Orvex::StatusFailed);
        if (m_completesOnError) SetDone(true);
    }

  private:
    std::shared_ptr<PingOutcome> m_outcome;
    bool m_completesOnError;
    Orvex::OrvexProtocol* m_protocol = nullptr;
    PingQuery m_query;
};

class TaskManagerTest : public ::testing::Test {
  protected:
    TaskManagerTest() : m_config(EngineConfig(m_service.address(), m_service.FramedPort())) {
        m_service.On("1.0/test", "ping", PingAnswer);
    }
    // The manager stops first, while the thread pool and the poller are still there for it; the
    // poller is detached last.
    ~TaskManagerTest() override {
        Manager().Shutdown();
        Orvex::Threadpool::Instance().Destroy();
        Orvex::TCPConnection::SetPoll(nullptr);
    }
    static TaskManager& Manager() { return TaskManager::Instance(); }
    // Matches the start of each recorded call, so "CreateTimer" also counts
    // "CreateTimer(5,periodic)".
    static size_t CountCalls(const RecordingPoll& poll, const std::string& prefix) {
        std::vector<std::string> calls = poll.Calls();
        return std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.compare(0, prefix.size(), prefix) == 0;
        });
    }

    // Declared before m_config, which is built from its address and port.
    FakeCloudService m_service;
    ScopedConfig m_config;
    // Outlives the shut-down in the destructor, which may still call it.
    RecordingPoll m_poll;
};

TEST_F(TaskManagerTest, PoolHasAtLeastTwoConnections) {
    // The pool is the larger of the configured size and 2: 0 and 1 are raised to 2, and 3 stays 3.
    const struct {
        uint8_t configured;
        uint32_t pool;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}};
    for (const auto& c : cases) {
        Orvex::ConfigData data = EngineConfig(m_service.address(), m_service.FramedPort());
        data.ConnectionPoolSize = c.configured;
        m_config.Apply(data);
        ASSERT_TRUE(Manager().Initialize());
        EXPECT_EQ(c.pool, Manager().PoolSize()) << int(c.configured);
        Manager().Shutdown();
        EXPECT_EQ(0u, Manager().PoolSize());
    }
    // Setting up a pool opens no connection; that waits until a task needs one.
    EXPECT_EQ(0, m_service.Connections(FakeCloudService::Carrier::Framed));
}

TEST_F(TaskManagerTest, QueuedTasksStartAsConnectionsFreeAndTheTimerGoesWhenTheQueueIsEmpty) {
    RecordingPoll& poll = m_poll;
    Orvex::TCPConnection::SetPoll(&poll);
    ASSERT_TRUE(Manager().Initialize());
    auto outcome = std::make_shared<PingOutcome>();
    // These pointers are valid only until the task's Finish returns, so the checks below look at
    // tasks that still run or wait.
    HoldTask* tasks[4];
    for (HoldTask*& task : tasks) task = new HoldTask(outcome);

    // Two tasks take both connections and start inside Submit. With nothing queued no timer is
    // needed.
    Manager().Submit(tasks[0]);
    Manager().Submit(tasks[1]);
    EXPECT_TRUE(tasks[0]->started() && tasks[1]->started());
    EXPECT_EQ(0u, CountCalls(poll, "CreateTimer"));

    // The third task finds the pool empty, is queued and brings the timer; the fourth joins the
    // queue without a second timer.
    Manager().Submit(tasks[2]);
    Manager().Submit(tasks[3]);
    EXPECT_EQ(2u, Manager().QueueLength());
    EXPECT_FALSE(tasks[2]->started() || tasks[3]->started());
    EXPECT_EQ(1u, CountCalls(poll, "CreateTimer(5,periodic)"));
    EXPECT_TRUE(Manager().HasQueueTimer());
    EXPECT_TRUE(Manager().HasPendingTasks());

    Manager().ProcessQueue();  // no connection free yet
    EXPECT_EQ(2u, Manager().QueueLength());

    // Each completion starts the next queued task on the connection it freed, with no tick.
    tasks[0]->Finish();
    EXPECT_EQ(1, outcome->destroyed());
    EXPECT_TRUE(tasks[2]->started());
    EXPECT_FALSE(tasks[3]->started());
    EXPECT_EQ(1u, Manager().QueueLength());
    tasks[1]->Finish();
    EXPECT_EQ(2, outcome->destroyed());
    EXPECT_TRUE(tasks[3]->started());
    EXPECT_EQ(0u, Manager().QueueLength());
    // The timer outlasts the last queued task. It is removed by the next ProcessQueue that finds
    // nothing waiting.
    EXPECT_TRUE(Manager().HasQueueTimer());
    EXPECT_EQ(0u, CountCalls(poll, "DestroyTimer"));

    // Returns the longest queue so far, 2, and starts the measure anew. The queue is empty by now,
    // so the next read gives 0.
    EXPECT_EQ(2u, Manager().GetMaxQueue(true));
    EXPECT_EQ(0u, Manager().GetMaxQueue(false));

    Manager().ProcessQueue();  // finds the queue empty
    EXPECT_FALSE(Manager().HasQueueTimer());
    EXPECT_EQ(1u, CountCalls(poll, "DestroyTimer"));
    EXPECT_EQ(1u, CountCalls(poll, "CreateTimer"));

    tasks[2]->Finish();
    tasks[3]->Finish();
    EXPECT_EQ(4, outcome->destroyed());
    EXPECT_FALSE(Manager().HasPendingTasks());
}

TEST_F(TaskManagerTest, ShutdownDeletesQueuedAndRunningTasksWithoutCallingThem) {
    RecordingPoll& poll = m_poll;
    Orvex::TCPConnection::SetPoll(&poll);
    ASSERT_TRUE(Manager().Initialize());
    auto outcome = std::make_shared<PingOutcome>();
    // Two tasks run and the third waits, so the shut-down meets both kinds. It deletes all three,
    // and no outcome is reported for any.
    for (int i = 0; i < 3; ++i) Manager().Submit(new HoldTask(outcome));
    EXPECT_EQ(1u, Manager().QueueLength());
    Manager().Shutdown();
    EXPECT_EQ(3, outcome->destroyed());
    EXPECT_EQ(0, outcome->callbacks());
    EXPECT_EQ(0u, Manager().QueueLength());
    EXPECT_FALSE(Manager().HasQueueTimer());
    EXPECT_EQ(1u, CountCalls(poll, "DestroyTimer"));
}

TEST_F(TaskManagerTest, LocalAnswerInEventModeIsDeletedInsideSubmit) {
    ASSERT_TRUE(Manager().Initialize());
    auto outcome = std::make_shared<PingOutcome>();
    // The task answers without the network, so it has reported and been deleted by the time Submit
    // returns, and no connection was opened.
    Manager().Submit(new PingTask(outcome, "a", true));
    EXPECT_EQ(1, outcome->destroyed());
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusCache, outcome->status());
    EXPECT_EQ(0, m_service.Connections(FakeCloudService::Carrier::Framed));
    EXPECT_FALSE(Manager().HasPendingTasks());
}

TEST_F(TaskManagerTest, ExecuteWithoutAFreeConnectionFails) {
    RecordingPoll& poll = m_poll;
    Orvex::TCPConnection::SetPoll(&poll);
    ASSERT_TRUE(Manager().Initialize());
    auto held = std::make_shared<PingOutcome>();
    Manager().Submit(new HoldTask(held));
    Manager().Submit(new HoldTask(held));
    CapturedLog log(1);
    auto outcome = std::make_shared<PingOutcome>();
    {
        // Execute does not take ownership, so the task can live on the stack. A refused one gets
        // no callback; the false result is all the caller is told.
        PingTask task(outcome, "a");
        EXPECT_FALSE(Manager().Execute(&task));
    }
    EXPECT_TRUE(log.Contains("TaskManager: could not get protocol for task"));
    EXPECT_EQ(0, outcome->callbacks());
    EXPECT_EQ(0u, m_service.RequestCount());
}

// A started task that no connection event will ever reach fails its records and goes, and its
// connection is free for the next task.
TEST_F(TaskManagerTest, TaskThatCannotStartFailsAndFreesItsConnection) {
    for (bool completesOnError : {true, false}) {
        SCOPED_TRACE(completesOnError);
        ASSERT_TRUE(Manager().Initialize());
        auto outcome = std::make_shared<PingOutcome>();
        // Two stuck tasks match the two connections: if either kept its own, one of the
        // GetProtocol calls below would return null.
        Manager().Submit(new StuckTask(outcome, completesOnError));
        Manager().Submit(new StuckTask(outcome, completesOnError));
        EXPECT_EQ(2, outcome->destroyed());
        EXPECT_EQ(2, outcome->callbacks());
        EXPECT_EQ(Orvex::StatusFailed, outcome->status());
        EXPECT_FALSE(Manager().HasPendingTasks());
        Orvex::OrvexProtocol* first = Manager().GetProtocol();
        Orvex::OrvexProtocol* second = Manager().GetProtocol();
        EXPECT_TRUE(first && second && first != second);
        Manager().Shutdown();
    }
}

TEST_F(TaskManagerTest, QueuedTaskThatCannotStartFailsAndFreesItsConnection) {
    RecordingPoll& poll = m_poll;
    Orvex::TCPConnection::SetPoll(&poll);
    ASSERT_TRUE(Manager().Initialize());
    auto held = std::make_shared<PingOutcome>();
    HoldTask* first = new HoldTask(held);
    Manager().Submit(first);
    Manager().Submit(new HoldTask(held));
    auto outcome = std::make_shared<PingOutcome>();
    Manager().Submit(new StuckTask(outcome, true));
    EXPECT_EQ(1u, Manager().QueueLength());
    // Frees one connection for the queued task, whose start then fails. The other stays with the
    // second holder, so the connection found at the end must be the one the failed task gave back.
    first->Finish();
    Manager().ProcessQueue();
    EXPECT_EQ(0u, Manager().QueueLength());
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
    EXPECT_EQ(1, outcome->destroyed());
    EXPECT_NE(nullptr, Manager().GetProtocol()) << "the failed task's connection is free again";
}

TEST_F(TaskManagerTest, TasksOutsideInitializeAndShutdownAreRefused) {
    auto outcome = std::make_shared<PingOutcome>();
    // A refused task is still owned by the manager: it is told of the failure and deleted inside
    // Submit.
    Manager().Submit(new PingTask(outcome, "before"));
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusFailed, outcome->status());
    EXPECT_EQ(1, outcome->destroyed());

    // Thread mode whose pool has already stopped, as during a shut-down.
    Orvex::ConfigData data = EngineConfig(m_service.address(), m_service.FramedPort());
    data.ThreadPoolSize = 2;
    m_config.Apply(data);
    Orvex::Threadpool::Instance().SetThreadPoolSize(2);
    Orvex::Threadpool::Instance().Initialize();
    ASSERT_TRUE(Manager().Initialize());
    // Stops the workers while the manager still counts as initialized, so this refusal comes from
    // the pool. The outcome is the one used above, hence counts of 2.
    Orvex::Threadpool::Instance().Destroy();
    Manager().Submit(new PingTask(outcome, "stopping"));
    EXPECT_EQ(2, outcome->callbacks());
    EXPECT_EQ(2, outcome->destroyed());
    Manager().Shutdown();
    EXPECT_EQ(0u, m_service.RequestCount());
}

// Without a poller no timer drains the queue: the thread that finishes an exchange starts the
// tasks that queued meanwhile.
TEST_F(TaskManagerTest, QueueDrainsWithoutPoller) {
    ASSERT_TRUE(Manager().Initialize());
    auto held = std::make_shared<PingOutcome>();
    HoldTask* first = new HoldTask(held);
    // Keeps its connection to the end of the test, so the queued task and the next one must both
    // be served by the single connection that first releases.
    HoldTask* second = new HoldTask(held);
    Manager().Submit(first);
    Manager().Submit(second);
    auto outcome = std::make_shared<PingOutcome>();
    Manager().Submit(new PingTask(outcome, "queued"));
    EXPECT_EQ(1u, Manager().QueueLength());
    first->Finish();
    // The next exchange on this thread drains the queue.
    auto next = std::make_shared<PingOutcome>();
    Manager().Submit(new PingTask(next, "next"));
    // Both results can be checked at once: without a poller the exchange runs inside Submit, and
    // the queued task is served before it returns.
    EXPECT_EQ(1, next->callbacks());
    EXPECT_EQ(1, outcome->callbacks());
    EXPECT_EQ(Orvex::StatusCloud, outcome->status());
    EXPECT_EQ(0u, Manager().QueueLength());
    second->Finish();
}

}  // namespace
}  // namespace OrvexTest
