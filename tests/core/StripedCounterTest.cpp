// The two statistics counters, AtomicInt (one atomic word) and StripedCounter (one cell per
// thread), keep the same contract.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/AtomicInt.h"
#include "core/StripedCounter.h"

namespace Orvex {
namespace {

template <class Counter>
class CounterTest : public ::testing::Test {};
using Counters = ::testing::Types<AtomicInt, StripedCounter>;
TYPED_TEST_SUITE(CounterTest, Counters);

TYPED_TEST(CounterTest, CountsAndResetReturnsTheCount) {
    TypeParam counter;
    EXPECT_EQ(counter.value(), 0);
    counter.increment();
    ++(++counter);
    EXPECT_EQ(counter.value(), 3);
    EXPECT_EQ(counter.reset(), 3);
    EXPECT_EQ(counter.value(), 0);
    EXPECT_EQ(counter.reset(), 0);
}

TYPED_TEST(CounterTest, ThreadedIncrementAndResetLoseNothing) {
    constexpr int kThreads = 20;  // more threads than a striped counter has cells
    constexpr int kIncrements = 20000;
    TypeParam counter;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) ++counter;
            --running;
        });
    }
    long long collected = 0;
    while (running > 0) collected += counter.reset();
    for (std::thread& thread : threads) thread.join();
    collected += counter.reset();
    EXPECT_EQ(collected, static_cast<long long>(kThreads) * kIncrements);
    EXPECT_EQ(counter.value(), 0);
}

}  // namespace
}  // namespace Orvex
