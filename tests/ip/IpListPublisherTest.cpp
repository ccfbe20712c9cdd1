// The hand-over of the installed lists to the lookups: a pair being read is freed only after its
// last reader is done, while new readers already see the new pair.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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

}  // namespace
}  // namespace OrvexTest
