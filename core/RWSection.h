// A reader/writer lock with its two scoped guards. Many readers at once; a thread must not take
// the write lock while it holds either lock of the same section.
#ifndef ORVEX_CORE_RWSECTION_H
#define ORVEX_CORE_RWSECTION_H

#include <pthread.h>

namespace Orvex {

class RWSection {
public:
    RWSection() { pthread_rwlock_init(&m_lock, nullptr); }
    ~RWSection() { pthread_rwlock_destroy(&m_lock); }
    RWSection(const RWSection&) = delete;
    RWSection& operator=(const RWSection&) = delete;

    void ReadLock() { pthread_rwlock_rdlock(&m_lock); }
    void ReadUnlock() { pthread_rwlock_unlock(&m_lock); }
    void WriteLock() { pthread_rwlock_wrlock(&m_lock); }
    void WriteUnlock() { pthread_rwlock_unlock(&m_lock); }

private:
    pthread_rwlock_t m_lock;
};

class ReadLocker {
public:
    explicit ReadLocker(RWSection* section) : m_section(section) { m_section->ReadLock(); }
    ~ReadLocker() { m_section->ReadUnlock(); }
    ReadLocker(const ReadLocker&) = delete;
    ReadLocker& operator=(const ReadLocker&) = delete;

private:
    RWSection* m_section;
};

class WriteLocker {
public:
    explicit WriteLocker(RWSection* section) : m_section(section) { m_section->WriteLock(); }
    ~WriteLocker() { m_section->WriteUnlock(); }
    WriteLocker(const WriteLocker&) = delete;
    WriteLocker& operator=(const WriteLocker&) = delete;

private:
    RWSection* m_section;
};

}  // namespace Orvex

#endif
