// A service that misbehaves on cue against lookups in every mode: the host's loop never waits on
// it (measured by a heartbeat timer on the loop), another lookup on another connection answers
// meanwhile, and each faulty lookup fails once with 7 within the exchange deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/Query.h"
#include "engine/TaskManager.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/SilentService.h"

namespace OrvexTest {
namespace {

using Fault = FakeCloudService::Fault;
using Clock = std::chrono::steady_clock;

// "RcvTimeout" of these tests: far above what the loop may stall.
constexpr uint16_t kTimeoutSeconds = 2;
// The longest the loop may go without its heartbeat, generous for a loaded machine.
constexpr int64_t kMaxStallMs = 700;
// A faulty lookup ends by the deadline (2 x "RcvTimeout") plus the watch's tick and slack.
constexpr int64_t kMaxFailureMs = 2 * kTimeoutSeconds * 1000 + 3000;
constexpr int kHeartbeatMs = 20;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One ping asking for item, run blocking to its callback: on this thread (threads 0) or on a
// worker of the pool.
std::shared_ptr<PingOutcome> PingBlocking(uint8_t threads, const std::string& item, int waitMs) {
    auto outcome = std::make_shared<PingOutcome>();
    if (threads == 0) {
        PingTask task(outcome, item);
        Orvex::TaskManager::Instance().Execute(&task);
    } else {
        Orvex::TaskManager::Instance().Submit(new PingTask(outcome, item));
        EXPECT_TRUE(outcome->WaitForCallbacks(1, waitMs));
    }
    return outcome;
}

// A periodic timer on the loop that records the longest gap between two of its ticks.
class Heartbeat {
  public:
    explicit Heartbeat(Orvex::SelectPoll& poll) : m_poll(poll), m_last(Clock::now()) {
        m_timer = poll.CreateTimer(kHeartbeatMs, &Heartbeat::Tick, this, true);
    }
    ~Heartbeat() { m_poll.DestroyTimer(m_timer); }
    int64_t LongestStallMs() const { return m_longest; }

  private:
    static void Tick(void* arg, int) {
        Heartbeat* beat = static_cast<Heartbeat*>(arg);
        beat->m_longest = std::max(beat->m_longest, MsSince(beat->m_last));
        beat->m_last = Clock::now();
    }
    Orvex::SelectPoll& m_poll;
    Clock::time_point m_last;
    int64_t m_longest = 0;
    int m_timer = 0;
};

struct FaultCase {
    const char* name;
    Fault fault;
};

class ExchangeDeadlineTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        FakeCloudService::Options options;
        options.http = false;
        m_service.reset(new FakeCloudService(options));
        const Fault fault = GetParam().fault;
        // "slow" gets the fault, anything else its answer at once.
        m_service->OnAny([fault](const FakeCloudService::Request& request) {
            FakeCloudService::Reply reply = PingAnswer(request);
            if (request.body.find("\"slow\"") != std::string::npos) reply.fault = fault;
            // A trickle that outlasts the deadline and its watch's tick by far: the bytes keep
            // coming, so only the deadline for the whole exchange can end it.
            reply.trickleMs = 200;
            return reply;
        });
    }

    Orvex::ConfigData Config(uint8_t threads) const {
        Orvex::ConfigData data = EngineConfig(m_service->address(), m_service->FramedPort());
        data.RcvTimeout = kTimeoutSeconds;
        data.SndTimeout = kTimeoutSeconds;
        data.ThreadPoolSize = threads;
        return data;
    }

    std::unique_ptr<FakeCloudService> m_service;
};

TEST_P(ExchangeDeadlineTest, EventLoopNeverWaitsAndTheFaultyLookupFailsOnce) {
    ScopedConfig config(Config(0));
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    ASSERT_TRUE(Orvex::Initialize());
    auto slow = std::make_shared<PingOutcome>();
    auto quick = std::make_shared<PingOutcome>();
    Heartbeat heartbeat(poll);
    const Clock::time_point start = Clock::now();
    Orvex::TaskManager::Instance().Submit(new PingTask(slow, "slow"));
    // Gives the slow lookup's exchange its start, so that the quick one runs beside it.
    ASSERT_TRUE(RunLoopUntil(poll, [&] { return m_service->RequestCount() >= 1; }));
    Orvex::TaskManager::Instance().Submit(new PingTask(quick, "quick"));
    ASSERT_TRUE(RunLoopUntil(poll, [&] { return quick->callbacks() > 0; }));
    EXPECT_EQ(quick->status(), Orvex::StatusCloud);
    EXPECT_EQ(slow->callbacks(), 0) << "the quick answer came while the slow one was running";
    ASSERT_TRUE(RunLoopUntil(
        poll, [&] { return slow->callbacks() > 0; }, kMaxFailureMs));
    EXPECT_LE(MsSince(start), kMaxFailureMs);
    EXPECT_EQ(slow->status(), Orvex::StatusFailed);
    EXPECT_LT(heartbeat.LongestStallMs(), kMaxStallMs);
    RunLoopUntil(poll, [&] { return slow->destroyed() > 0; });
    Orvex::Shutdown();
    EXPECT_EQ(slow->callbacks(), 1);
    EXPECT_EQ(quick->callbacks(), 1);
}

// Blocking, the exchange deadline holds too: a trickled reply fails by it and Shutdown of a
// worker inside such an exchange returns within it.
TEST_P(ExchangeDeadlineTest, BlockingModesFailByTheDeadline) {
    for (uint8_t threads : {0, 2}) {
        SCOPED_TRACE(threads ? "Threaded" : "Sync");
        ScopedConfig config(Config(threads));
        ASSERT_TRUE(Orvex::Initialize());
        const Clock::time_point start = Clock::now();
        auto slow = PingBlocking(threads, "slow", kMaxFailureMs);
        EXPECT_LE(MsSince(start), kMaxFailureMs);
        EXPECT_EQ(slow->callbacks(), 1);
        EXPECT_EQ(slow->status(), Orvex::StatusFailed);
        Orvex::Shutdown();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExchangeDeadlineTest,
    ::testing::Values(FaultCase{"Trickle", Fault::Trickle},
                      FaultCase{"PartialHeader", Fault::PartialHeadThenSilence},
                      FaultCase{"DeclaredLengthThenSilence", Fault::DeclaredLengthThenSilence}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply whose bytes keep coming is not a stall: trickled over about one and a half "RcvTimeout"
// periods, within the deadline of two, it is read in every mode.
TEST(ExchangeDeadlineModesTest, AReplyStillArrivingWithinTheDeadlineIsRead) {
    constexpr uint16_t kSeconds = 3;
    FakeCloudService::Options options;
    options.http = false;
    FakeCloudService service(options);
    service.OnAny([](const FakeCloudService::Request& request) {
        FakeCloudService::Reply reply = PingAnswer(request);
        reply.fault = Fault::Trickle;
        // About 50 bytes: some 4.5 s in all.
        reply.trickleMs = 90;
        return reply;
    });
    for (int mode = 0; mode < 3; ++mode) {
        const char* names[] = {"Sync", "Threaded", "Event"};
        SCOPED_TRACE(names[mode]);
        Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
        data.RcvTimeout = data.SndTimeout = kSeconds;
        data.ThreadPoolSize = mode == 1 ? 1 : 0;
        ScopedConfig config(data);
        Orvex::SelectPoll poll;
        if (mode == 2) Orvex::SetPoller(&poll);
        ASSERT_TRUE(Orvex::Initialize());
        std::shared_ptr<PingOutcome> outcome;
        if (mode < 2) {
            outcome = PingBlocking(static_cast<uint8_t>(mode), "trickled", kWaitMs);
        } else {
            outcome = std::make_shared<PingOutcome>();
            Orvex::TaskManager::Instance().Submit(new PingTask(outcome, "trickled"));
            EXPECT_TRUE(RunLoopUntil(poll, [&] { return outcome->destroyed() > 0; }));
        }
        Orvex::Shutdown();
        EXPECT_EQ(outcome->callbacks(), 1);
        EXPECT_EQ(outcome->status(), Orvex::StatusCloud);
    }
}

// A connect that the service never completes is part of the exchange: blocking, it fails by the
// deadline too, even with "SndTimeout" (which bounds a blocking connect) far above it.
TEST(ExchangeDeadlineModesTest, AConnectNeverCompletedFailsByTheDeadline) {
    SilentService silent(SilentService::Handshakes::Dropped);
    for (uint8_t threads : {0, 1}) {
        SCOPED_TRACE(threads ? "Threaded" : "Sync");
        Orvex::ConfigData data = EngineConfig("127.0.0.1", silent.port());
        data.RcvTimeout = 1;
        data.SndTimeout = 12;
        data.ThreadPoolSize = threads;
        ScopedConfig config(data);
        ASSERT_TRUE(Orvex::Initialize());
        const Clock::time_point start = Clock::now();
        auto outcome = PingBlocking(threads, "unconnected", kWaitMs);
        // The deadline (2 s) plus slack for a loaded machine, far below "SndTimeout".
        EXPECT_LT(MsSince(start), 6000);
        EXPECT_EQ(outcome->callbacks(), 1);
        EXPECT_EQ(outcome->status(), Orvex::StatusFailed);
        Orvex::Shutdown();
    }
}

// More lookups than connections: each completion starts the next queued one, so all of them
// call back once, and well before a 5 ms tick per lookup would allow.
TEST(EventQueueTest, QueuedLookupsStartAsConnectionsFree) {
    FakeCloudService::Options options;
    options.http = false;
    FakeCloudService service(options);
    service.OnAny(&PingAnswer);
    Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
    data.ConnectionPoolSize = 2;
    ScopedConfig config(data);
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    ASSERT_TRUE(Orvex::Initialize());
    constexpr int kLookups = 2000;
    auto outcome = std::make_shared<PingOutcome>();
    for (int i = 0; i < kLookups; ++i)
        Orvex::TaskManager::Instance().Submit(new PingTask(outcome, "q" + std::to_string(i)));
    EXPECT_TRUE(RunLoopUntil(
        poll, [&] { return outcome->callbacks() >= kLookups; }, 60000));
    EXPECT_TRUE(RunLoopUntil(poll, [&] { return outcome->destroyed() >= kLookups; }));
    Orvex::Shutdown();
    EXPECT_EQ(outcome->callbacks(), kLookups);
    EXPECT_EQ(outcome->status(), Orvex::StatusCloud);
}

// A request larger than the socket buffers to a service that never reads: the host's call hands
// the send to the loop and returns at once, even with "SndTimeout" above "RcvTimeout".
TEST(EventSendTest, TheHostsCallNeverWritesItself) {
    SilentService silent;
    Orvex::ConfigData data = EngineConfig("127.0.0.1", silent.port());
    data.RcvTimeout = kTimeoutSeconds;
    data.SndTimeout = 5 * kTimeoutSeconds;
    ScopedConfig config(data);
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    ASSERT_TRUE(Orvex::Initialize());
    auto big = std::make_shared<PingOutcome>();
    auto* task = new PingTask(big, std::string(16 << 20, 'x'));
    const Clock::time_point start = Clock::now();
    Orvex::TaskManager::Instance().Submit(task);
    // A send of its own would hold the host's call until the deadline (2 x "RcvTimeout"); the
    // bound leaves room for framing 16 MiB on a slow, instrumented build.
    EXPECT_LT(MsSince(start), kTimeoutSeconds * 1000) << "the host's call wrote the request itself";
    Heartbeat heartbeat(poll);
    EXPECT_TRUE(RunLoopUntil(
        poll, [&] { return big->callbacks() > 0; }, kMaxFailureMs));
    EXPECT_EQ(big->status(), Orvex::StatusFailed);
    EXPECT_LT(heartbeat.LongestStallMs(), kMaxStallMs);
    RunLoopUntil(poll, [&] { return big->destroyed() > 0; });
    Orvex::Shutdown();
    EXPECT_EQ(big->callbacks(), 1);
}

}  // namespace
}  // namespace OrvexTest
