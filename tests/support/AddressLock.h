// A lock, across processes, on a loopback address that a fixture hands to a program which binds
// it itself (nginx): the program's own bind cannot tell us whether it won, because another test
// process's server may answer on the same address in the meantime.
// Owned by the fixture; held until destruction (or the process ends). Not thread-safe.
#ifndef ORVEX_TESTS_SUPPORT_ADDRESSLOCK_H
#define ORVEX_TESTS_SUPPORT_ADDRESSLOCK_H

#include <string>

namespace OrvexTest {

class AddressLock {
  public:
    AddressLock() = default;
    ~AddressLock();
    AddressLock(const AddressLock&) = delete;
    AddressLock& operator=(const AddressLock&) = delete;

    // True when this process now holds `address`; false at once when another one does.
    bool TryLock(const std::string& address);
    void Unlock();

  private:
    int m_fd = -1;
};

}  // namespace OrvexTest

#endif
