#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace Orvex
