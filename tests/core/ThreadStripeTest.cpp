// Threads alive together hold different stripes, however many threads came and went before
// them; a thread keeps its stripe.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/ThreadStripe.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

TEST(ThreadStripeTest, LiveThreadsHoldDifferentStripesAfterManyCameAndWent) {
    const unsigned mine = Orvex::ThreadStripe();
    EXPECT_EQ(Orvex::ThreadStripe(), mine);
    EXPECT_LT(mine, Orvex::kThreadStripes);
    // Threads that end give their stripes back: 37 of them, one after another.
    for (int i = 0; i < 37; ++i) std::thread([] { Orvex::ThreadStripe(); }).join();

    constexpr int kLive = 12;
    std::vector<unsigned> stripes(kLive);
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLive; ++i) {
        std::atomic<bool> taken{false};
        // One at a time, so that no two pick a stripe at the same moment.
        threads.emplace_back([&, i] {
            stripes[i] = Orvex::ThreadStripe();
            taken = true;
            WaitFor([&] { return release.load(); });
        });
        ASSERT_TRUE(WaitFor([&] { return taken.load(); }));
    }
    std::set<unsigned> distinct(stripes.begin(), stripes.end());
    distinct.insert(mine);
    release = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(distinct.size(), size_t(kLive + 1));
}

}  // namespace
}  // namespace OrvexTest
