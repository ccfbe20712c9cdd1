// StripedShare hands every thread a pointer to the one shared object, and keeps it alive for as
// long as any copy, handed out on any stripe, lives on past the share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/StripedShare.h"

namespace OrvexTest {
namespace {

using Orvex::StripedShare;

TEST(StripedShareTest, EveryThreadGetsTheSameObjectWhichOutlivesTheShare) {
    auto original = std::make_shared<std::string>("answer");
    std::weak_ptr<std::string> watch = original;
    auto share = std::make_unique<StripedShare<std::string>>(original);
    original.reset();
    // More threads than stripes, so that stripes are made by racing threads and shared.
    constexpr int kThreads = 2 * Orvex::StripedRWSection::kStripes + 3;
    std::vector<std::shared_ptr<std::string>> copies(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 100; ++n) copies[i] = share->Get();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& copy : copies) {
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy.get(), share->Shared().get());
    }
    share.reset();
    EXPECT_FALSE(watch.expired()) << "the copies keep the object";
    EXPECT_EQ(*copies.back(), "answer");
    copies.clear();
    EXPECT_TRUE(watch.expired()) << "no reference is left behind";
}

TEST(StripedShareTest, ANullObjectGivesNull) {
    StripedShare<std::string> share(nullptr);
    EXPECT_FALSE(share.Get());
}

}  // namespace
}  // namespace OrvexTest
