// The hand-over of the installed lists to the lookups: a pair being read is freed only after its
// last reader is done, while new readers already see the new pair.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ip/IpListPublisher.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

using Orvex::IpListPublisher;
using Orvex::IpLists;

std::unique_ptr<const IpLists> PairOf(const std::shared_ptr<Orvex::IpClassificationList>& list) {
    std::unique_ptr<IpLists> lists(new IpLists);
    lists->database = list;
    return std::unique_ptr<const IpLists>(lists.release());
}

TEST(IpListPublisher, ReadersSeeWhatWasPublished) {
    IpListPublisher publisher;
    {
        IpListPublisher::Reader reader(publisher);
        EXPECT_EQ(reader.get(), nullptr);
    }
    auto list = std::make_shared<Orvex::IpClassificationList>();
    publisher.Publish(PairOf(list));
    {
        IpListPublisher::Reader reader(publisher);
        ASSERT_NE(reader.get(), nullptr);
        EXPECT_EQ(reader.get()->database.get(), list.get());
    }
    publisher.Publish(nullptr);
    IpListPublisher::Reader reader(publisher);
    EXPECT_EQ(reader.get(), nullptr);
}

TEST(IpListPublisher, ThreadedOldPairLivesUntilItsLastReaderIsDone) {
    IpListPublisher publisher;
    std::weak_ptr<Orvex::IpClassificationList> oldList;
    {
        auto list = std::make_shared<Orvex::IpClassificationList>();
        oldList = list;
        publisher.Publish(PairOf(list));
    }
    std::atomic<bool> reading{false};
    std::atomic<bool> release{false};
    std::thread reader([&] {
        IpListPublisher::Reader hold(publisher);
        reading = true;
        while (!release) std::this_thread::yield();
        EXPECT_FALSE(hold.get()->database->size());
    });
    ASSERT_TRUE(WaitFor([&] { return reading.load(); }));

    auto newList = std::make_shared<Orvex::IpClassificationList>();
    std::atomic<bool> published{false};
    std::thread writer([&] {
        publisher.Publish(PairOf(newList));
        published = true;
    });
    // New readers get the new pair at once; the old one stays alive for the reader holding it.
    ASSERT_TRUE(WaitFor([&] {
        IpListPublisher::Reader now(publisher);
        return now.get() != nullptr && now.get()->database == newList;
    }));
    EXPECT_FALSE(oldList.expired());
    EXPECT_FALSE(published);

    release = true;
    reader.join();
    ASSERT_TRUE(WaitFor([&] { return published.load(); }));
    writer.join();
    EXPECT_TRUE(oldList.expired());
}

// A host object that lives in thread-local storage and reads the lists from its destructor, which
// runs at thread exit after the thread's own reader slot has been given back.
struct ReadsAtThreadExit {
    IpListPublisher* publisher = nullptr;
    std::weak_ptr<Orvex::IpClassificationList> list;
    std::atomic<bool>* holding = nullptr;
    std::atomic<bool>* release = nullptr;
    std::atomic<bool>* alive = nullptr;
    ~ReadsAtThreadExit() {
        if (publisher == nullptr) return;
        IpListPublisher::Reader hold(*publisher);
        *holding = true;
        while (!*release) std::this_thread::yield();
        *alive = !list.expired() && hold.get() != nullptr;
    }
};
thread_local ReadsAtThreadExit t_readsAtExit;

// The given-back slot must not stay in use: other threads may take it, and their readers would
// then clear this reader's announcement, so an installation would free the pair under it.
TEST(IpListPublisher, ThreadedAReaderInAThreadExitDestructorKeepsItsPair) {
    IpListPublisher publisher;
    std::weak_ptr<Orvex::IpClassificationList> oldList;
    {
        auto list = std::make_shared<Orvex::IpClassificationList>();
        oldList = list;
        publisher.Publish(PairOf(list));
    }
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<bool> alive{false};
    std::thread exiting([&] {
        // Constructed before the thread's first read, so destroyed after its slot goes back.
        t_readsAtExit.publisher = &publisher;
        t_readsAtExit.list = oldList;
        t_readsAtExit.holding = &holding;
        t_readsAtExit.release = &release;
        t_readsAtExit.alive = &alive;
        IpListPublisher::Reader first(publisher);
    });
    std::atomic<bool> published{false};
    std::thread writer;
    // Every thread is joined also when a check fails.
    struct Joiner {
        std::atomic<bool>& release;
        std::vector<std::thread*> threads;
        ~Joiner() {
            release = true;
            for (std::thread* thread : threads) {
                if (thread->joinable()) thread->join();
            }
        }
    } joiner{release, {&exiting, &writer}};
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));

    // Threads that hold readers all at once take every free slot, the given-back one among them.
    constexpr int kHolders = 96;
    std::atomic<int> held{0};
    std::vector<std::thread> holders;
    for (int t = 0; t < kHolders; ++t) {
        holders.emplace_back([&] {
            IpListPublisher::Reader reader(publisher);
            ++held;
            while (held.load() < kHolders) std::this_thread::yield();
        });
    }
    for (std::thread& holder : holders) holder.join();

    writer = std::thread([&] {
        publisher.Publish(PairOf(std::make_shared<Orvex::IpClassificationList>()));
        published = true;
    });
    ASSERT_TRUE(WaitFor([&] {
        IpListPublisher::Reader now(publisher);
        return now.get() != nullptr && now.get()->database != nullptr &&
               now.get()->database.get() != oldList.lock().get();
    }));
    EXPECT_FALSE(oldList.expired());
    EXPECT_FALSE(published);
    release = true;
    exiting.join();
    EXPECT_TRUE(alive.load());
    writer.join();
    EXPECT_TRUE(oldList.expired());
}

}  // namespace
}  // namespace OrvexTest
