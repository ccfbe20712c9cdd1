#include "ip/IpListPublisher.h"

#include <sched.h>

namespace Orvex {

// A thread's announcement of the pair it reads. Slots live on one list for the life of the
// process; a thread takes a free one on its first read and gives it back when it ends. Each
// slot has a cache line of its own, so readers on different threads never share one.
struct alignas(64) IpReaderSlot {
    std::atomic<const void*> hazard{nullptr};
    std::atomic<bool> taken{false};
    IpReaderSlot* next = nullptr;
};

namespace {

std::atomic<IpReaderSlot*> s_slots{nullptr};

IpReaderSlot* TakeSlot() {
    for (IpReaderSlot* slot = s_slots.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        bool expected = false;
        if (!slot->taken.load(std::memory_order_relaxed) &&
            slot->taken.compare_exchange_strong(expected, true)) {
            return slot;
        }
    }
    // Never freed: a publisher may be scanning the list at any time.
    IpReaderSlot* slot = new IpReaderSlot;
    slot->taken.store(true, std::memory_order_relaxed);
    IpReaderSlot* head = s_slots.load(std::memory_order_relaxed);
    // Sequentially consistent, like the hazard store after it and the publisher's walk: a
    // publisher that swaps the pair after this thread's first read must find the new slot.
    do {
        slot->next = head;
    } while (!s_slots.compare_exchange_weak(head, slot, std::memory_order_seq_cst,
                                            std::memory_order_relaxed));
    return slot;
}

void GiveBack(IpReaderSlot* slot) {
    slot->taken.store(false, std::memory_order_release);
}

// Set once the thread's slot has gone back at thread exit. Trivially destructible, so it can
// still be read by thread-local destructors that run later and read the lists.
thread_local bool t_slotGivenBack = false;

struct ThreadSlot {
    IpReaderSlot* slot = nullptr;
    ~ThreadSlot() {
        t_slotGivenBack = true;
        if (slot != nullptr) GiveBack(slot);
    }
};

// The thread's own slot; null once it has gone back (another thread may hold it by now).
IpReaderSlot* MySlot() {
    if (t_slotGivenBack) return nullptr;
    thread_local ThreadSlot mine;
    if (mine.slot == nullptr) mine.slot = TakeSlot();
    return mine.slot;
}

}  // namespace

IpListPublisher::Reader::Reader(const IpListPublisher& publisher) : m_slot(MySlot()) {
    // Late in thread exit: a slot for this reader alone.
    m_borrowed = m_slot == nullptr;
    if (m_borrowed) m_slot = TakeSlot();
    const IpLists* lists = publisher.m_current.load(std::memory_order_acquire);
    for (;;) {
        m_slot->hazard.store(lists, std::memory_order_seq_cst);
        // Still published after the announcement: a publisher that swaps it out from here on
        // sees the slot and waits.
        const IpLists* again = publisher.m_current.load(std::memory_order_seq_cst);
        if (again == lists) break;
        lists = again;
    }
    m_lists = lists;
}

IpListPublisher::Reader::~Reader() {
    m_slot->hazard.store(nullptr, std::memory_order_release);
    if (m_borrowed) GiveBack(m_slot);
}

void IpListPublisher::Publish(std::unique_ptr<const IpLists> lists) {
    ScopedLock lock(&m_publishLock);
    const IpLists* old = m_current.exchange(lists.release(), std::memory_order_seq_cst);
    if (old == nullptr) return;
    for (IpReaderSlot* slot = s_slots.load(std::memory_order_seq_cst); slot != nullptr;
         slot = slot->next) {
        while (slot->hazard.load(std::memory_order_seq_cst) == old) sched_yield();
    }
    delete old;
}

IpListPublisher::~IpListPublisher() {
    Publish(nullptr);
}

}  // namespace Orvex
