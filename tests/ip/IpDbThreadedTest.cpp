// Lookups on several threads while the database and the overlay are replaced again and again:
// every answer comes from one installed pair of lists, and no list is freed under a search.
// Named "Threaded" so that the ThreadSanitizer run includes it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/ip/IpDbTestSupport.h"

namespace OrvexTest {
namespace {

constexpr uint32_t kBase = 0x0a000000u;  // 10.0.0.0
constexpr uint32_t kBlocks = 2000;
constexpr int kInstallations = 300;
constexpr int kReaders = 4;

// Every list covers kBase + i * 256 for i below kBlocks with /24 blocks of one mask.
Orvex::ClassificationList Blocks(uint32_t mask, uint32_t step) {
    auto list = std::make_shared<Orvex::IpClassificationList>();
    for (uint32_t i = 0; i < kBlocks; i += step) {
        list->push_back(Orvex::IpClassification(kBase + i * 256, 24, mask, 0));
    }
    list->sort();
    return list;
}

class IpDbThreadedTest : public IpDbTestBase {};

TEST_F(IpDbThreadedTest, LookupsWhileListsAreSwapped) {
    Db().SetDatabase(Blocks(1, 1), 1, 0, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long> answered{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r]() {
            uint32_t i = static_cast<uint32_t>(r) * 97;
            while (!stop.load()) {
                i = (i * 1103515245u + 12345u) % kBlocks;
                auto found = Db().GetClassification(kBase + i * 256 + 7, true);
                // Database masks 1 or 2, overlay masks 4 or 8: never a mix or a missing block.
                if (!found || (found->threatMask & (found->threatMask - 1)) != 0 ||
                    found->threatMask > 8) {
                    ++wrong;
                }
                ++answered;
            }
        });
    }
    for (int n = 0; n < kInstallations; ++n) {
        if (n % 3 == 0) {
            Db().SetDatabase(Blocks(1u << (n % 2), 1), n, 0, 1);
        } else {
            Db().ApplyUpdate(Blocks(4u << (n % 2), 5), n);
        }
        (void)Db().GetDatabase();
        (void)Db().DatabaseRecordCount();
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 0);
    // The last database (n = 297, mask 2) with the last overlay (n = 299, mask 8, every fifth
    // block) over it.
    EXPECT_EQ(Db().GetClassification(kBase + 7, true)->threatMask, 8u);
    EXPECT_EQ(Db().GetClassification(kBase + 256 + 7, true)->threatMask, 2u);
}

// Threads that come and go reuse the reader slots of the threads before them.
TEST_F(IpDbThreadedTest, ShortLivedReaderThreads) {
    Db().SetDatabase(Blocks(1, 1), 1, 0, 1);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([this]() {
                for (uint32_t i = 0; i < 200; ++i) {
                    EXPECT_TRUE(Db().GetClassification(kBase + i * 256, true));
                }
            });
        }
        Db().ApplyUpdate(Blocks(4, 3), round);
        for (std::thread& thread : threads) thread.join();
    }
}

// Installations, a shut-down with a new start and reader threads that come and go, all while
// lookups run: every replaced list that no one else holds is freed as soon as the installation
// that replaced it returns, so nothing is kept alive and nothing is freed under a search.
TEST_F(IpDbThreadedTest, ReplacedListsAreFreedAtOnceWhileLookupsRun) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r]() {
            uint32_t i = static_cast<uint32_t>(r);
            while (!stop.load()) {
                i = (i * 1103515245u + 12345u) % kBlocks;
                auto found = Db().GetClassification(kBase + i * 256 + 1, (i & 1) != 0);
                // Only searches here: a reader's GetDatabase copy would keep a list alive.
                if (found && found->prefix != 24) ++wrong;
            }
        });
    }
    threads.emplace_back([&]() {
        while (!stop.load()) {
            std::thread shortLived([this]() {
                for (int n = 0; n < 50; ++n) (void)Db().GetClassification(kBase + 257, true);
            });
            shortLived.join();
        }
    });
    int kept = 0;
    for (int n = 0; n < kInstallations; ++n) {
        std::weak_ptr<const Orvex::IpClassificationList> replaced;
        {
            Orvex::ClassificationList list = Blocks(1u << (n % 31), 1 + n % 3);
            replaced = list;
            if (n % 2 == 0) {
                Db().SetDatabase(list, n, 0, 1);
            } else {
                Db().ApplyUpdate(list, n);
            }
        }
        if (n % 2 == 0) {
            Db().SetDatabase(Blocks(2, 1), n, 1, 1);
        } else {
            Db().ApplyUpdate(Blocks(4, 2), n);
        }
        if (!replaced.expired()) ++kept;
        if (n % 50 == 0) {
            Db().Shutdown();
            Db().Init();
        }
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(kept, 0);
}

}  // namespace
}  // namespace OrvexTest
