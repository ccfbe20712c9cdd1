/*
 * Creates the mutex as recursive, since a default one could deadlock when its owning thread locks
 * it again.
 */
#include "core/CriticalSection.h"

namespace Orvex {

CriticalSection::CriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&m_mutex); }

}  // namespace Orvex
