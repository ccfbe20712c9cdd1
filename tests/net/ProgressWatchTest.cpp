#include <gtest/gtest.h>

#include "net/ProgressWatch.h"
#include "orvex/Frame.h"
#include "orvex/Poll.h"
#include "tests/engine/EngineFixture.h"

namespace OrvexTest {
namespace {

// A loop on another thread may dispatch a new periodic timer's first tick before the thread that
// created it is back from CreateTimer. This poller delivers that first tick inside CreateTimer,
// which is the same order of events, made certain.
class EarlyTickPoll : public Orvex::SelectPoll {
  public:
    int CreateTimer(int ms, Orvex::PollCallback callback, void* arg, bool periodic) override {
        const int id = Orvex::SelectPoll::CreateTimer(ms, callback, arg, periodic);
        if (periodic && id != 0 && !m_ticked) {
            m_ticked = true;
            callback(arg, id);
        }
        return id;
    }

  private:
    bool m_ticked = false;
};

void MarkStalled(void* flag) {
    *static_cast<bool*>(flag) = true;
}

// The early tick must not take the shared timer away from the watch being started: the stall is
// still reported, and a later watch gets a timer too.
TEST(ProgressWatchTest, ATickBeforeCreateTimerReturnedKeepsTheWatchTimed) {
    ScopedConfig config(EngineConfig("127.0.0.1", 1));
    EarlyTickPoll poll;
    Orvex::SetPoller(&poll);
    bool firstStalled = false;
    Orvex::ProgressWatch first(&MarkStalled, &firstStalled);
    first.Start();
    EXPECT_TRUE(RunLoopUntil(poll, [&] { return firstStalled; }));
    EXPECT_FALSE(first.IsRunning());

    bool secondStalled = false;
    Orvex::ProgressWatch second(&MarkStalled, &secondStalled);
    second.Start();
    EXPECT_TRUE(RunLoopUntil(poll, [&] { return secondStalled; }));

    Orvex::ProgressWatch::ReleaseTimer();
    Orvex::SetPoller(nullptr);
}

}  // namespace
}  // namespace OrvexTest
