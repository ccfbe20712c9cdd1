// A reader/writer lock for data read far more often than written: one reader/writer lock per
// stripe, each on a cache line of its own. A reader locks only its thread's stripe, so readers on
// different threads share no memory and do not slow each other down; a writer locks every stripe,
// in order. Writers are preferred on each stripe, so a steady stream of readers cannot keep a
// writer out. A thread must not take the write lock while it holds either lock of the section.
#ifndef ORVEX_CORE_STRIPEDRWSECTION_H
#define ORVEX_CORE_STRIPEDRWSECTION_H

#include <pthread.h>

#include <atomic>

#include "core/ThreadStripe.h"

namespace Orvex {

class StripedRWSection {
  public:
    static constexpr unsigned kStripes = kThreadStripes;

    StripedRWSection() {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
#ifdef __GLIBC__
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
        for (Stripe& stripe : m_stripes) pthread_rwlock_init(&stripe.lock, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~StripedRWSection() {
        for (Stripe& stripe : m_stripes) pthread_rwlock_destroy(&stripe.lock);
    }
    StripedRWSection(const StripedRWSection&) = delete;
    StripedRWSection& operator=(const StripedRWSection&) = delete;

    // The stripe of the calling thread (core/ThreadStripe.h).
    static unsigned ThreadStripe() { return Orvex::ThreadStripe(); }

    void ReadLock(unsigned stripe) {
        pthread_rwlock_rdlock(&m_stripes[stripe].lock);
    }
    void ReadUnlock(unsigned stripe) {
        pthread_rwlock_unlock(&m_stripes[stripe].lock);
    }
    void WriteLock() {
        for (Stripe& stripe : m_stripes) pthread_rwlock_wrlock(&stripe.lock);
    }
    void WriteUnlock() {
        for (unsigned i = kStripes; i-- > 0;) pthread_rwlock_unlock(&m_stripes[i].lock);
    }

  private:
    struct alignas(64) Stripe {
        pthread_rwlock_t lock;
    };
    Stripe m_stripes[kStripes];
};

class StripedReadLocker {
  public:
    explicit StripedReadLocker(StripedRWSection* section)
        : m_section(section), m_stripe(StripedRWSection::ThreadStripe()) {
        m_section->ReadLock(m_stripe);
    }
    ~StripedReadLocker() { m_section->ReadUnlock(m_stripe); }
    StripedReadLocker(const StripedReadLocker&) = delete;
    StripedReadLocker& operator=(const StripedReadLocker&) = delete;

  private:
    StripedRWSection* m_section;
    unsigned m_stripe;
};

class StripedWriteLocker {
  public:
    explicit StripedWriteLocker(StripedRWSection* section) : m_section(section) {
        m_section->WriteLock();
    }
    ~StripedWriteLocker() { m_section->WriteUnlock(); }
    StripedWriteLocker(const StripedWriteLocker&) = delete;
    StripedWriteLocker& operator=(const StripedWriteLocker&) = delete;

  private:
    StripedRWSection* m_section;
};

}  // namespace Orvex

#endif
