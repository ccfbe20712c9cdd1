// Changing or clearing the poller while event-mode exchanges wait on it: they leave the old
// poller and fail once, so neither the old loop (which the host may still run) nor a later
// lookup meets a connection left behind. Meant to run under the address sanitizer as well.
#include <memory>
#include <string>

#include "engine/TaskManager.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeDnsServer.h"
#include "tests/support/RecordingPoll.h"
#include "tests/support/SilentService.h"

namespace OrvexTest {
namespace {

using Orvex::TaskManager;

// Generous: the exchanges here must still be waiting when the poller changes.
constexpr uint16_t kPatientSeconds = 30;

bool WaitsForARead(const RecordingPoll& poll) {
    for (const std::string& call : poll.Calls()) {
        if (call.rfind("Monitor(", 0) == 0 && call.size() > 3 &&
            call.compare(call.size() - 3, 3, ",2)") == 0)
            return true;
    }
    return false;
}

// The old loop runs one more pass, as a host that keeps it would: nothing of the library may be
// left on it to be called.
void OnePassOf(Orvex::SelectPoll& loop) {
    loop.Exit();
    loop.EventLoop();
}

class PollerChangeTest : public ::testing::TestWithParam<bool> {
  protected:
    // true: the poller is replaced by another; false: it is cleared.
    bool Replaced() const { return GetParam(); }
};

TEST_P(PollerChangeTest, ExchangesInFlightFailOnceAndLeaveTheOldPoller) {
    CapturedLog log(2);
    SilentService silent;
    Orvex::ConfigData data = EngineConfig("127.0.0.1", silent.port());
    data.RcvTimeout = data.SndTimeout = kPatientSeconds;
    ScopedConfig config(data);
    Orvex::SelectPoll loop;
    RecordingPoll recorder(&loop);
    Orvex::SetPoller(&recorder);
    ASSERT_TRUE(Orvex::Initialize());
    auto first = std::make_shared<PingOutcome>();
    auto second = std::make_shared<PingOutcome>();
    auto queued = std::make_shared<PingOutcome>();
    TaskManager::Instance().Submit(new PingTask(first, "alpha"));
    TaskManager::Instance().Submit(new PingTask(second, "beta"));
    TaskManager::Instance().Submit(new PingTask(queued, "gamma"));  // the pool holds two
    ASSERT_TRUE(RunLoopUntil(loop, [&] { return WaitsForARead(recorder); }));

    Orvex::SelectPoll next;
    Orvex::SetPoller(Replaced() ? &next : nullptr);
    EXPECT_EQ(first->callbacks(), 1);
    EXPECT_EQ(first->status(), Orvex::StatusFailed);
    EXPECT_EQ(second->callbacks(), 1);
    EXPECT_EQ(second->status(), Orvex::StatusFailed);
    EXPECT_EQ(recorder.MonitoredCount(), 0u) << "nothing is left registered on the old poller";
    EXPECT_EQ(log.Count("given up: the event loop it waited on was changed"), 2u) << log.Text();
    OnePassOf(loop);

    if (Replaced()) {
        // The queued lookup starts from the new poller and waits there, on the silent service.
        EXPECT_TRUE(RunLoopUntil(next, [&] { return TaskManager::Instance().QueueLength() == 0; }));
        EXPECT_EQ(queued->callbacks(), 0);
    }
    Orvex::Shutdown();
    OnePassOf(loop);
    if (Replaced()) OnePassOf(next);
    EXPECT_EQ(first->callbacks(), 1);
    EXPECT_EQ(second->callbacks(), 1);
    EXPECT_EQ(first->destroyed() + second->destroyed(), 2);
}

// A lookup still waiting for its service's name: neither it nor the resolver's socket and timer
// stay on the old poller, and the lookup fails once at the change, not at its time-out.
TEST_P(PollerChangeTest, ALookupWaitingForItsNameFailsOnceAndLeavesTheOldPoller) {
    CapturedLog log(2);
    FakeDnsServer dns;
    dns.Ignore("silent.test");
    ScopedTestResolver resolver(dns, kPatientSeconds * 1000);
    Orvex::ConfigData data = EngineConfig("silent.test", 2316);
    data.RcvTimeout = data.SndTimeout = kPatientSeconds;
    ScopedConfig config(data);
    Orvex::SelectPoll loop;
    RecordingPoll recorder(&loop);
    Orvex::SetPoller(&recorder);
    ASSERT_TRUE(Orvex::Initialize());
    auto outcome = std::make_shared<PingOutcome>();
    TaskManager::Instance().Submit(new PingTask(outcome, "alpha"));
    ASSERT_TRUE(RunLoopUntil(loop, [&] { return dns.Queries("silent.test") > 0; }));
    ASSERT_GT(recorder.MonitoredCount(), 0u) << "the resolver waits for its answer on the poller";

    Orvex::SelectPoll next;
    Orvex::SetPoller(Replaced() ? &next : nullptr);
    EXPECT_EQ(outcome->callbacks(), 1);
    EXPECT_EQ(outcome->status(), Orvex::StatusFailed);
    EXPECT_EQ(recorder.MonitoredCount(), 0u) << "nothing is left registered on the old poller";
    EXPECT_EQ(log.Count("given up: the event loop it waited on was changed"), 1u) << log.Text();
    OnePassOf(loop);
    Orvex::Shutdown();
    OnePassOf(loop);
    EXPECT_EQ(outcome->callbacks(), 1);
    EXPECT_EQ(outcome->destroyed(), 1);
}

INSTANTIATE_TEST_SUITE_P(Changes, PollerChangeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Replaced" : "Cleared"; });

// A pooled connection that served an exchange under the poller serves a synchronous lookup once
// the poller is cleared: it waits for the reply instead of failing with nothing to read yet.
TEST(PollerClearedTest, PooledConnectionBlocksAgainForASynchronousLookup) {
    FakeCloudService service;
    service.On("1.0/test", "ping", [](const FakeCloudService::Request& request) {
        FakeCloudService::Reply reply = PingAnswer(request);
        reply.delayMs = 100;  // the reply is not there when the read starts
        return reply;
    });
    CapturedLog log(2);
    ScopedConfig config(EngineConfig(service.address(), service.FramedPort()));
    Orvex::SelectPoll loop;
    Orvex::SetPoller(&loop);
    ASSERT_TRUE(Orvex::Initialize());
    for (const char* item : {"alpha", "beta"}) {
        auto outcome = std::make_shared<PingOutcome>();
        TaskManager::Instance().Submit(new PingTask(outcome, item));
        ASSERT_TRUE(RunLoopUntil(loop, [&] { return outcome->destroyed() == 1; }));
        ASSERT_EQ(outcome->status(), Orvex::StatusCloud);
    }
    Orvex::SetPoller(nullptr);
    for (const char* item : {"gamma", "delta", "epsilon"}) {
        auto outcome = std::make_shared<PingOutcome>();
        PingTask task(outcome, item);
        EXPECT_TRUE(TaskManager::Instance().Execute(&task));
        EXPECT_EQ(outcome->status(), Orvex::StatusCloud) << item << "\n" << log.Text();
    }
    EXPECT_FALSE(log.Contains("Resource temporarily unavailable")) << log.Text();
    Orvex::Shutdown();
}

}  // namespace
}  // namespace OrvexTest
