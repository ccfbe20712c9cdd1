#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/AtomicInt.h"
#include "core/CriticalSection.h"
#include "core/RWSection.h"
#include "tests/support/WaitFor.h"

namespace Orvex {
namespace {

using OrvexTest::WaitFor;

TEST(CriticalSection, ThreadedOwnerMayLockAgainAndOthersWait) {
    CriticalSection section;
    int busy = 0;
    {
        ScopedLock outer(&section);
        {
            ScopedLock inner(&section);  // would deadlock if the mutex were not recursive
            std::thread([&] { busy = pthread_mutex_trylock(section.Mutex()); }).join();
        }
        EXPECT_EQ(busy, EBUSY);
        std::thread([&] { busy = pthread_mutex_trylock(section.Mutex()); }).join();
        EXPECT_EQ(busy, EBUSY);  // still held once by the outer guard
    }
    std::thread([&] {
        busy = pthread_mutex_trylock(section.Mutex());
        if (busy == 0) pthread_mutex_unlock(section.Mutex());
    }).join();
    EXPECT_EQ(busy, 0);
}

TEST(RWSection, ThreadedReadersShareAndAWriterWaitsForThem) {
    RWSection section;
    std::atomic<bool> otherReaderIn{false};
    std::atomic<bool> writerIn{false};
    std::thread writer;
    {
        ReadLocker reader(&section);
        std::thread([&] {
            ReadLocker second(&section);
            otherReaderIn = true;
        }).join();
        EXPECT_TRUE(otherReaderIn);
        writer = std::thread([&] {
            WriteLocker exclusive(&section);
            writerIn = true;
        });
        EXPECT_FALSE(writerIn);
    }
    EXPECT_TRUE(WaitFor([&] { return writerIn.load(); }));
    writer.join();
}

TEST(AtomicInt, CountsAndResetReturnsTheCount) {
    AtomicInt counter;
    EXPECT_EQ(counter.value(), 0);
    counter.increment();
    ++(++counter);
    EXPECT_EQ(counter.value(), 3);
    EXPECT_EQ(counter.reset(), 3);
    EXPECT_EQ(counter.value(), 0);
    EXPECT_EQ(counter.reset(), 0);
}

TEST(AtomicInt, ThreadedIncrementAndResetLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kIncrements = 20000;
    AtomicInt counter;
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
