#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/StepLoop.h"

namespace Orvex {
namespace {

// A step that asks for the next one from inside itself, as a download that completes inside its
// Submit does: every step runs, one after another, never nested.
TEST(StepLoop, AStepAskedForInsideAStepRunsAfterItNotInsideIt) {
    StepLoop loop;
    int runs = 0;
    int depth = 0;
    int deepest = 0;
    std::function<void()> step = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (++runs < 1000) loop.Run(step);
        --depth;
    };
    loop.Run(step);
    EXPECT_EQ(1000, runs);
    EXPECT_EQ(1, deepest);
}

TEST(StepLoop, EveryRequestFromAnyThreadIsRunExactlyOnceThreaded) {
    StepLoop loop;
    std::atomic<int> runs{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto step = [&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++runs;
        inside.fetch_sub(1);
    };
    constexpr int kThreads = 4;
    constexpr int kRequests = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRequests; ++i) loop.Run(step);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(kThreads * kRequests, runs.load());
    EXPECT_FALSE(overlapped.load()) << "one step at a time";
}

}  // namespace
}  // namespace Orvex
