// Hands the installed IP database and RTU overlay to the lookups without a shared lock: the pair
// is published as one immutable object, and each reading thread announces the pair it reads in
// a slot of its own (a hazard pointer), so a lookup touches no cache line that other lookups
// write. Publish swaps the pair, waits until no slot still names the old one (a search's length
// at most, or a locally answered batch's) and frees it. Thread safety: any number of readers and publishers at once; a thread
// holds at most one Reader at a time.
#ifndef ORVEX_IP_IPLISTPUBLISHER_H
#define ORVEX_IP_IPLISTPUBLISHER_H

#include <atomic>
#include <memory>

#include "core/CriticalSection.h"
#include "ip/IpClassification.h"

namespace Orvex {

struct IpReaderSlot;

struct IpLists {
    ConstClassificationList database;
    ConstClassificationList rtu;
};

class IpListPublisher {
  public:
    IpListPublisher() = default;
    ~IpListPublisher();
    IpListPublisher(const IpListPublisher&) = delete;
    IpListPublisher& operator=(const IpListPublisher&) = delete;

    // Replaces the published pair (null: none). Returns once the old pair is freed.
    void Publish(std::unique_ptr<const IpLists> lists);

    // The pair published when the reader was made, alive until the reader goes.
    class Reader {
      public:
        explicit Reader(const IpListPublisher& publisher);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const IpLists* get() const { return m_lists; }

      private:
        IpReaderSlot* m_slot;
        bool m_borrowed;  // a slot of its own, given back with the reader
        const IpLists* m_lists;
    };

  private:
    std::atomic<const IpLists*> m_current{nullptr};
    CriticalSection m_publishLock;
};

}  // namespace Orvex

#endif
