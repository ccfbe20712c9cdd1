// The heavy work of a database install beside the host's loop: inline where no loop drives the
// thread, otherwise on a thread of its own whose end calls back on the loop; dropped or stopped
// work is stopped, waited for and never calls back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/OffLoopStep.h"
#include "engine/Query.h"
#include "net/TCPConnection.h"
#include "orvex/Poll.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/StopEvent.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

using Orvex::OffLoopStep;

struct Calls {
    std::atomic<int> done{0};
    std::thread::id doneOn;
    static void Done(void* owner) {
        Calls& calls = *static_cast<Calls*>(owner);
        calls.doneOn = std::this_thread::get_id();
        ++calls.done;
    }
};

// The loop of this thread is the host's.
class OffLoopStepTest : public ::testing::Test {
  protected:
    void SetUp() override { Orvex::TCPConnection::SetPoll(&m_poll); }
    void TearDown() override {
        Orvex::TCPConnection::SetPoll(nullptr);
        OffLoopStep::AllowRuns();
    }
    Orvex::SelectPoll m_poll;
};

TEST_F(OffLoopStepTest, WithoutALoopTheWorkRunsInline) {
    Orvex::TCPConnection::SetPoll(nullptr);
    OffLoopStep step;
    Calls calls;
    std::thread::id ranOn;
    EXPECT_TRUE(step.Run([&](const std::atomic<bool>&) { ranOn = std::this_thread::get_id(); },
                         &Calls::Done, &calls));
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
    EXPECT_FALSE(step.IsWaiting());
    EXPECT_EQ(0, calls.done.load()) << "the caller goes on itself";
}

TEST_F(OffLoopStepTest, InsideABlockingScopeTheWorkRunsInline) {
    Orvex::Query::BlockingScope blocking;
    OffLoopStep step;
    Calls calls;
    std::thread::id ranOn;
    EXPECT_TRUE(step.Run([&](const std::atomic<bool>&) { ranOn = std::this_thread::get_id(); },
                         &Calls::Done, &calls));
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST_F(OffLoopStepTest, OnTheLoopTheWorkRunsBesideItAndCallsBackOnItThreaded) {
    OffLoopStep step;
    Calls calls;
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    StopEvent release;
    EXPECT_FALSE(step.Run(
        [&](const std::atomic<bool>&) {
            ranOn = std::this_thread::get_id();
            // Held until the loop has shown it is free while the work runs.
            release.Sleep(kWaitMs);
            ran = true;
        },
        &Calls::Done, &calls));
    EXPECT_TRUE(step.IsWaiting());
    int ticks = 0;
    ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return ++ticks > 3; }));
    EXPECT_EQ(0, calls.done.load());
    release.Signal();
    ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return calls.done.load() == 1; }));
    EXPECT_TRUE(ran.load());
    EXPECT_NE(std::this_thread::get_id(), ranOn);
    EXPECT_EQ(std::this_thread::get_id(), calls.doneOn);
    EXPECT_FALSE(step.IsWaiting());
}

// Drop and StopAll set the work's stop flag, wait for its thread and take its descriptor off
// the loop: no callback comes, however long the loop runs afterwards.
TEST_F(OffLoopStepTest, DroppedOrStoppedWorkEndsWithoutACallbackThreaded) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "StopAll" : "Drop");
        OffLoopStep step;
        Calls calls;
        std::atomic<bool> started{false};
        std::atomic<bool> sawStop{false};
        EXPECT_FALSE(step.Run(
            [&](const std::atomic<bool>& stop) {
                started = true;
                ASSERT_TRUE(WaitFor([&] { return stop.load(); }));
                sawStop = true;
            },
            &Calls::Done, &calls));
        ASSERT_TRUE(WaitFor([&] { return started.load(); }));
        if (all) {
            OffLoopStep::StopAll();
            EXPECT_TRUE(OffLoopStep::Stopping());
        } else {
            step.Drop();
        }
        EXPECT_TRUE(sawStop.load()) << "returned only once the work had ended";
        EXPECT_FALSE(step.IsWaiting());
        int ticks = 0;
        ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return ++ticks > 5; }));
        EXPECT_EQ(0, calls.done.load());
        if (all) {
            // Until AllowRuns, new work runs inline and sees the stop at once.
            bool stopped = false;
            EXPECT_TRUE(step.Run([&](const std::atomic<bool>& stop) { stopped = stop.load(); },
                                 &Calls::Done, &calls));
            EXPECT_TRUE(stopped);
            OffLoopStep::AllowRuns();
        }
    }
}

// The callback may start the next work on the same step, as a cycle's next stage does.
TEST_F(OffLoopStepTest, TheCallbackMayStartTheNextWorkThreaded) {
    struct Chain {
        OffLoopStep step;
        int stages = 0;
        static void Next(void* owner) {
            Chain& chain = *static_cast<Chain*>(owner);
            if (++chain.stages < 3) {
                EXPECT_FALSE(chain.step.Run([](const std::atomic<bool>&) {}, &Next, &chain));
            }
        }
    } chain;
    EXPECT_FALSE(chain.step.Run([](const std::atomic<bool>&) {}, &Chain::Next, &chain));
    ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return chain.stages == 3; }));
    EXPECT_FALSE(chain.step.IsWaiting());
}

}  // namespace
}  // namespace OrvexTest
