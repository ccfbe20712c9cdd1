// The library's reply step (ReadReply, through BatchTask, StatsTask and CatListTask) after the
// service closed the connection before its reply: the request goes once more and, working
// blocking, that second exchange runs nested inside the first OnRead. The task must report once
// and be marked done in every mode, so that in event mode it leaves the running list at once.
#include <cjson/cJSON.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/BatchTask.h"
#include "engine/StatsTask.h"
#include "engine/TaskManager.h"
#include "tests/engine/EngineFixture.h"
#include "url/CatListTask.h"

namespace OrvexTest {
namespace {

using Orvex::TaskManager;

// What a ProbeTask did; outlives the task.
class ProbeOutcome {
  public:
    void Read() { Bump(m_reads); }
    void Errored() { Bump(m_errors); }
    void Callback() { Bump(m_callbacks); }
    void Destroyed(bool done) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_doneAtDestruction = done;
        ++m_destroyed;
        m_changed.notify_all();
    }
    int reads() const { return Get(m_reads); }
    int errors() const { return Get(m_errors); }
    int callbacks() const { return Get(m_callbacks); }
    int destroyed() const { return Get(m_destroyed); }
    bool doneAtDestruction() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_doneAtDestruction;
    }
    bool WaitForDestroyed() const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return m_destroyed > 0; });
    }

  private:
    void Bump(int& counter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++counter;
        m_changed.notify_all();
    }
    int Get(const int& counter) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return counter;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_reads = 0;
    int m_errors = 0;
    int m_callbacks = 0;
    int m_destroyed = 0;
    bool m_doneAtDestruction = false;
};

struct ProbeRecord {
    int32_t status = Orvex::StatusPending;
    ProbeOutcome* outcome = nullptr;
};

// {"probe": n, envelope} on "1.0/test"; any accepted reply answers every record.
class ProbeQuery : public Orvex::Query {
  public:
    ProbeQuery() : Query("1.0/test", "probe") {}
    bool Prepare(const std::vector<const ProbeRecord*>& open) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddNumberToObject(root, "probe", static_cast<double>(open.size()));
        AddEnvelope(root, GetQueryTag());
        return SetRequest(root);
    }
};

// A lookup on the library's batch shape; only its local step and its reading are its own.
class ProbeTask : public Orvex::BatchTask<ProbeRecord, ProbeQuery> {
  public:
    ProbeTask(ProbeRecord* records, uint32_t count, Callback callback)
        : BatchTask("ProbeTask", records, count, callback), m_outcome(records[0].outcome) {}
    ~ProbeTask() override { m_outcome->Destroyed(IsDone()); }

    bool DoLocal() override {
        return AnswerLocally([](ProbeRecord&) { return true; });
    }
    void OnError() override {
        m_outcome->Errored();
        BatchTask::OnError();
    }

  protected:
    void ReadResults() override {
        m_outcome->Read();
        FillOpen([](const ProbeRecord&) { return true; },
                 [](ProbeRecord& record) { record.status = Orvex::StatusCloud; });
    }

  private:
    ProbeOutcome* m_outcome;
};

void ProbeCallback(ProbeRecord* records, uint32_t /*count*/) {
    records[0].outcome->Callback();
}

// The Threaded mode carries "Threaded" in its name, so the ThreadSanitizer build runs it.
enum class Mode { Sync, Threaded, Event, EventWithoutPoller };

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    switch (info.param) {
        case Mode::Sync:
            return "Sync";
        case Mode::Threaded:
            return "Threaded";
        case Mode::Event:
            return "Event";
        case Mode::EventWithoutPoller:
            return "EventWithoutPoller";
    }
    return "Unknown";
}

class ReplyStepRestartTest : public ::testing::TestWithParam<Mode> {
  protected:
    ReplyStepRestartTest() {
        m_service.On("1.0/test", "probe", [](const FakeCloudService::Request&) {
            return FakeCloudService::StatusReply(200);
        });
        m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
        Orvex::ConfigData data = EngineConfig(m_service.address(), m_service.FramedPort());
        data.CloudLookups = 1;
        data.ThreadPoolSize = GetParam() == Mode::Threaded ? 3 : 0;
        m_config.Apply(data);
        if (GetParam() == Mode::Event) Orvex::SetPoller(&m_poll);
        EXPECT_TRUE(Orvex::Initialize());
    }
    ~ReplyStepRestartTest() override { Orvex::Shutdown(); }

    FakeCloudService m_service;
    ScopedConfig m_config{EngineConfig("127.0.0.1", 1)};
    Orvex::SelectPoll m_poll;
};

TEST_P(ReplyStepRestartTest, BatchTaskReportsOnceAndIsDone) {
    ProbeOutcome outcome;
    ProbeRecord records[2];
    for (ProbeRecord& record : records) record.outcome = &outcome;
    if (GetParam() == Mode::Sync) {
        {
            ProbeTask task(records, 2, &ProbeCallback);
            EXPECT_TRUE(TaskManager::Instance().Execute(&task));
            EXPECT_TRUE(task.IsDone());
        }
    } else {
        TaskManager::Instance().Submit(new ProbeTask(records, 2, &ProbeCallback));
        // Gone while the library runs: a task left on the running list goes only at Shutdown.
        if (GetParam() == Mode::Event) {
            EXPECT_TRUE(RunLoopUntil(m_poll, [&] { return outcome.destroyed() > 0; }));
        } else {
            EXPECT_TRUE(outcome.WaitForDestroyed());
        }
        EXPECT_FALSE(TaskManager::Instance().HasPendingTasks());
    }
    EXPECT_EQ(1, outcome.destroyed());
    EXPECT_TRUE(outcome.doneAtDestruction());
    EXPECT_EQ(1, outcome.reads());
    EXPECT_EQ(1, outcome.callbacks());
    EXPECT_EQ(0, outcome.errors());
    EXPECT_EQ(Orvex::StatusCloud, records[0].status);
    EXPECT_EQ(Orvex::StatusCloud, records[1].status);
    EXPECT_EQ(2u, m_service.RequestCount());
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplyStepRestartTest,
                         ::testing::Values(Mode::Sync, Mode::Threaded, Mode::Event,
                                           Mode::EventWithoutPoller),
                         ModeName);

// The statistics exchange and the category list run synchronously on connections of their own.
TEST(ReplyStepSyncTest, StatsAndCategoryListTasksAreDoneAfterARestart) {
    FakeCloudService service;
    service.OnAny(
        [](const FakeCloudService::Request&) { return FakeCloudService::StatusReply(200); });
    ScopedConfig config(EngineConfig(service.address(), service.FramedPort()));
    ASSERT_TRUE(Orvex::Initialize());
    {
        SCOPED_TRACE("StatsTask");
        service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
        Orvex::StatsTask task;
        TaskManager::Instance().Execute(&task);
        EXPECT_TRUE(task.IsDone());
        EXPECT_EQ(2u, service.RequestCount());
    }
    {
        SCOPED_TRACE("CatListTask");
        service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
        Orvex::CatListTask task(false);
        TaskManager::Instance().Execute(&task);
        EXPECT_TRUE(task.IsDone());
        EXPECT_EQ(4u, service.RequestCount());
    }
    Orvex::Shutdown();
}

}  // namespace
}  // namespace OrvexTest
