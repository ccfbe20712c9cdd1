// A recursive mutex and its scoped guard. The owning thread may lock it again; each lock needs
// its unlock, which ScopedLock guarantees.
#ifndef ORVEX_CORE_CRITICALSECTION_H
#define ORVEX_CORE_CRITICALSECTION_H

#include <pthread.h>

namespace Orvex {

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock() { pthread_mutex_lock(&m_mutex); }
    void Unlock() { pthread_mutex_unlock(&m_mutex); }
    // For pairing a condition variable with this mutex.
    pthread_mutex_t* Mutex() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

class ScopedLock {
public:
    explicit ScopedLock(CriticalSection* section) : m_section(section) { m_section->Lock(); }
    ~ScopedLock() { m_section->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection* m_section;
};

}  // namespace Orvex

#endif
