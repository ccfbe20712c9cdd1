// Lookups whose service is named, resolved through a DNS server of the test's own, in every mode:
// a name that never resolves fails each lookup once (7) within its deadline while the host's loop
// keeps running, one resolution serves every lookup within its TTL, the shut-down does not wait
// for pending names, and lookups handed over from other threads are never touched again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/TaskManager.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeDnsServer.h"
#include "tests/support/LookupModeRun.h"
#include "tests/support/LoopHeartbeat.h"

namespace OrvexTest {
namespace {

using Clock = std::chrono::steady_clock;
using Orvex::TaskManager;

using Mode = LookupMode;

// Generous bounds for a loaded machine ("RcvTimeout" 1 s, so a 2 s exchange deadline), still
// far below what they catch: a name resolved blocking on the loop holds it for the system
// resolver's time-out (10 s by default), a shut-down waiting for the names for their 30 s.
constexpr int64_t kMaxStallMs = 3000;
constexpr int64_t kMaxShutdownMs = 10000;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class LookupResolutionTest : public ::testing::TestWithParam<Mode> {
  protected:
    LookupResolutionTest() : m_resolver(m_dns) {
        m_service.On("1.0/test", "ping", PingAnswer);
        m_dns.Answer("cloud.test", m_service.address());
        m_dns.Ignore("silent.test");
    }

    // Starts the library in the test's mode against the service under this name.
    void Start(const std::string& name, uint16_t timeoutSeconds = kShortTimeoutSeconds) {
        Orvex::ConfigData data = EngineConfig(name, m_service.FramedPort());
        data.RcvTimeout = data.SndTimeout = timeoutSeconds;
        data.ThreadPoolSize = GetParam() == Mode::Threaded ? 3 : 0;
        m_config.reset();
        m_config.reset(new ScopedConfig(data));
        if (GetParam() == Mode::Event) Orvex::SetPoller(&m_poll);
        ASSERT_TRUE(Orvex::Initialize());
        m_started = true;
    }
    void TearDown() override {
        if (m_started) Orvex::Shutdown();
    }

    // Runs count lookups the way the mode does and waits for them all; the loop's longest gap
    // in event mode.
    int64_t RunLookups(const std::shared_ptr<PingOutcome>& outcome, int count) {
        if (GetParam() == Mode::Sync) {
            for (int i = 0; i < count; ++i) {
                PingTask task(outcome, "alpha");
                TaskManager::Instance().Execute(&task);
            }
            return 0;
        }
        for (int i = 0; i < count; ++i)
            TaskManager::Instance().Submit(new PingTask(outcome, "alpha"));
        if (GetParam() == Mode::Threaded) {
            EXPECT_TRUE(outcome->WaitForDestroyed(count, 3 * kWaitMs));
            return 0;
        }
        LoopHeartbeat beat(m_poll);
        EXPECT_TRUE(RunLoopUntil(
            m_poll, [&] { return outcome->destroyed() >= count; }, 3 * kWaitMs));
        return beat.longestMs();
    }

    FakeCloudService m_service{FramedOnly()};
    FakeDnsServer m_dns;
    ScopedTestResolver m_resolver;
    Orvex::SelectPoll m_poll;
    std::unique_ptr<ScopedConfig> m_config;
    bool m_started = false;
};

TEST_P(LookupResolutionTest, NeverResolvingNameFailsEachLookupOnce) {
    CapturedLog log;
    Start("silent.test");
    constexpr int kLookups = 3;
    auto outcome = std::make_shared<PingOutcome>();
    const Clock::time_point start = Clock::now();
    const int64_t longest = RunLookups(outcome, kLookups);
    EXPECT_EQ(outcome->callbacks(), kLookups);
    EXPECT_EQ(outcome->destroyed(), kLookups);
    EXPECT_EQ(outcome->status(), Orvex::StatusFailed);
    EXPECT_LT(longest, kMaxStallMs);
    // Each lookup within its 2 s deadline, some after others on the pool's two connections.
    EXPECT_LE(MsSince(start), 3 * kWaitMs);
    EXPECT_TRUE(log.Contains("Cannot resolve host silent.test: not resolved in time"));
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(LookupResolutionTest, OneResolutionServesEveryLookup) {
    Start("cloud.test");
    constexpr int kLookups = 6;
    auto outcome = std::make_shared<PingOutcome>();
    EXPECT_LT(RunLookups(outcome, kLookups), kMaxStallMs);
    EXPECT_EQ(outcome->callbacks(), kLookups);
    EXPECT_EQ(outcome->status(), Orvex::StatusCloud);
    EXPECT_EQ(m_service.RequestCount(), static_cast<size_t>(kLookups));
    EXPECT_EQ(m_dns.Queries("cloud.test"), 1);
}

class LookupResolutionQueuedTest : public LookupResolutionTest {};

TEST_P(LookupResolutionQueuedTest, ShutdownDuringResolutionReturnsPromptly) {
    // The names would take 30 s to give up on.
    Start("silent.test", 30);
    auto outcome = std::make_shared<PingOutcome>();
    for (int i = 0; i < 4; ++i) TaskManager::Instance().Submit(new PingTask(outcome, "alpha"));
    while (m_dns.Queries("silent.test") == 0) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    Orvex::Shutdown();
    m_started = false;
    EXPECT_LT(MsSince(start), kMaxShutdownMs);
    EXPECT_EQ(outcome->destroyed(), 4);
    EXPECT_LE(outcome->callbacks(), 4);
}

// Lookups submitted from host threads while the loop runs on a thread of its own: the loop calls
// them back and deletes them, maybe before the submitting call returned; under the address
// sanitizer any later touch of a task by its submitting call is a fault.
class LookupResolutionEventTest : public LookupResolutionTest {};

TEST_P(LookupResolutionEventTest, LookupsHandedOverFromOtherThreadsAreNotTouchedAgain) {
    m_dns.Answer("late.test", m_service.address(), 60, 100);
    for (const char* name : {"late.test", "silent.test"}) {
        SCOPED_TRACE(name);
        Start(name);
        std::thread loop([&] { m_poll.EventLoop(); });
        constexpr int kThreads = 3;
        constexpr int kPerThread = 3;
        auto outcome = std::make_shared<PingOutcome>();
        std::vector<std::thread> hosts;
        for (int t = 0; t < kThreads; ++t) {
            hosts.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i)
                    TaskManager::Instance().Submit(new PingTask(outcome, "x"));
            });
        }
        for (std::thread& host : hosts) host.join();
        EXPECT_TRUE(outcome->WaitForDestroyed(kThreads * kPerThread, 6 * kWaitMs));
        EXPECT_EQ(outcome->callbacks(), kThreads * kPerThread);
        EXPECT_EQ(outcome->status(),
                  std::string(name) == "late.test" ? Orvex::StatusCloud : Orvex::StatusFailed);
        m_poll.Exit();
        loop.join();
        Orvex::Shutdown();
        m_started = false;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LookupResolutionTest,
                         ::testing::Values(Mode::Sync, Mode::Threaded, Mode::Event),
                         LookupModeParamName);
INSTANTIATE_TEST_SUITE_P(Modes, LookupResolutionQueuedTest,
                         ::testing::Values(Mode::Threaded, Mode::Event), LookupModeParamName);
INSTANTIATE_TEST_SUITE_P(Modes, LookupResolutionEventTest, ::testing::Values(Mode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
