// Another process that takes an advisory lock (flock, exclusive, not waiting) on a file and holds
// it until it is killed, as a second running library holds its database directory's lock file.
// Forked; the child makes only async-signal-safe calls, so any test process may use it. One test
// thread at a time.
#ifndef ORVEX_TESTS_SUPPORT_LOCKHOLDER_H
#define ORVEX_TESTS_SUPPORT_LOCKHOLDER_H

#include <sys/types.h>

#include <string>

namespace OrvexTest {

class LockHolder {
  public:
    // Takes the lock on path (made when missing); holds() says whether it got it.
    explicit LockHolder(const std::string& path);
    ~LockHolder() { Kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holds() const { return m_holds; }
    // kill -9, as a crash ends it; the lock goes with it.
    void Kill();

  private:
    pid_t m_pid = -1;
    bool m_holds = false;
};

}  // namespace OrvexTest

#endif
