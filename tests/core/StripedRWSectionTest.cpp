#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/StripedRWSection.h"

namespace Orvex {
namespace {

// Readers on their own stripes must still be kept out while a writer changes the pair, and
// writers out of each other; under TSan a missing exclusion is also reported as a race.
TEST(StripedRWSectionThreaded, WritersExcludeReadersOnEveryStripeAndEachOther) {
    StripedRWSection section;
    uint64_t first = 0, second = 0;
    std::atomic<int> mismatches{0};
    constexpr int kReaders = 6, kWriters = 2, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                StripedReadLocker lock(&section);
                if (first != second) ++mismatches;
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                StripedWriteLocker lock(&section);
                ++first;
                std::this_thread::yield();
                ++second;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(first, uint64_t(kWriters) * kRounds);
    EXPECT_EQ(second, first);
}

TEST(StripedRWSection, AThreadKeepsItsStripe) {
    const unsigned mine = StripedRWSection::ThreadStripe();
    EXPECT_EQ(StripedRWSection::ThreadStripe(), mine);
    EXPECT_LT(mine, StripedRWSection::kStripes);
}

}  // namespace
}  // namespace Orvex
