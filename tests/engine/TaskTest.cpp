#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/Task.h"
#include "tests/support/CapturedLog.h"

namespace Orvex {
namespace {

// A task whose local step is scripted; it counts the calls the driver makes.
class ScriptedTask : public Task {
  public:
    ScriptedTask(bool localResult, bool answersLocally, bool networkResult)
        : m_localResult(localResult),
          m_answersLocally(answersLocally),
          m_networkResult(networkResult) {}

    bool DoLocal() override {
        ++localCalls;
        if (m_answersLocally) SetDone(true);
        return m_localResult;
    }
    bool DoNetwork() override {
        ++networkCalls;
        return m_networkResult;
    }

    int localCalls = 0;
    int networkCalls = 0;

  private:
    bool m_localResult;
    bool m_answersLocally;
    bool m_networkResult;
};

TEST(Task, RunAsksTheNetworkOnlyForWhatIsLeft) {
    struct Case {
        const char* name;
        bool localResult;
        bool answersLocally;
        bool networkResult;
        bool runResult;
        int networkCalls;
    };
    const Case cases[] = {
        {"answered locally", true, true, false, true, 0},
        {"local step fails", false, false, true, false, 0},
        {"local step fails after finishing", false, true, true, false, 0},
        {"network starts", true, false, true, true, 1},
        {"network cannot start", true, false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTask task(c.localResult, c.answersLocally, c.networkResult);
        EXPECT_EQ(task.Run(), c.runResult);
        EXPECT_EQ(task.localCalls, 1);
        EXPECT_EQ(task.networkCalls, c.networkCalls);
    }
}

TEST(Task, BaseOperationsAndTraceLines) {
    OrvexTest::CapturedLog capture(5);
    Task task;
    EXPECT_FALSE(task.IsDone());
    EXPECT_FALSE(task.HasConnection());
    EXPECT_TRUE(task.OnWrite());
    EXPECT_TRUE(task.OnRead());
    task.OnError();
    task.SetDone(false);
    EXPECT_FALSE(task.IsDone());
    EXPECT_TRUE(task.Run());  // base DoLocal and DoNetwork both succeed
    EXPECT_NE(capture.Text().find(" TRACE: Task: SetDone\n"), std::string::npos);
    EXPECT_NE(capture.Text().find(" TRACE: Task: Run\n"), std::string::npos);
}

TEST(Task, AnsweredStatusesAreOneToFive) {
    for (int32_t status = -1; status <= 8; ++status) {
        EXPECT_EQ(IsAnsweredStatus(status), status >= 1 && status <= 5) << status;
    }
    EXPECT_FALSE(IsAnsweredStatus(StatusPending));
    EXPECT_FALSE(IsAnsweredStatus(StatusInvalid));
    EXPECT_FALSE(IsAnsweredStatus(StatusFailed));
}

struct Counts {
    int32_t v[Task::kStatsCount];
};

Counts Collect(bool reset) {
    Counts c;
    int32_t* v = c.v;
    Task::GetStats(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                   v[13], v[14], v[15], v[16], v[17], v[18], v[19], reset);
    return c;
}

using Increment = void (*)();
// In the order of the counters they increment.
const Increment kIncrements[] = {
    &Task::IncrementCache,         &Task::IncrementCloud,    &Task::IncrementDb,
    &Task::IncrementNet,           &Task::IncrementUncat,    &Task::IncrementIpGeo,
    &Task::IncrementIpRep,         &Task::IncrementIpThreat, &Task::IncrementCdbApp,
    &Task::IncrementCdbConnection, &Task::IncrementCdbFile,  &Task::IncrementCdbIp,
    &Task::IncrementCdbUrl,        &Task::IncrementFileMd5,  &Task::IncrementMobileApp,
    &Task::IncrementPhishingScore};

TEST(Task, EachIncrementCountsItsOwnCounter) {
    Collect(true);
    for (int i = 0; i < 16; ++i) {
        for (int n = 0; n <= i; ++n) kIncrements[i]();
    }
    Counts kept = Collect(false);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kept.v[i], i + 1) << i;
    for (int i = 16; i < Task::kStatsCount; ++i) EXPECT_EQ(kept.v[i], 0) << i;

    // Without the reset flag they keep counting from there.
    Task::IncrementNet();
    Counts reset = Collect(true);
    EXPECT_EQ(reset.v[3], 5);
    EXPECT_EQ(reset.v[0], 1);
    Counts after = Collect(false);
    for (int i = 0; i < Task::kStatsCount; ++i) EXPECT_EQ(after.v[i], 0) << i;
}

TEST(Task, ResettingWhileOthersCountLosesNothing) {
    constexpr int kThreads = 6;
    constexpr int kIncrements = 10000;
    Collect(true);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                Task::IncrementCloud();
                Task::IncrementPhishingScore();
            }
            --running;
        });
    }
    long long cloud = 0;
    long long phishing = 0;
    auto take = [&] {
        Counts c = Collect(true);
        cloud += c.v[1];
        phishing += c.v[15];
    };
    while (running > 0) take();
    for (std::thread& thread : threads) thread.join();
    take();
    EXPECT_EQ(cloud, static_cast<long long>(kThreads) * kIncrements);
    EXPECT_EQ(phishing, static_cast<long long>(kThreads) * kIncrements);
}

}  // namespace
}  // namespace Orvex
