// A lock across processes on a loopback address handed to a program that binds it itself (nginx):
// its bind alone cannot show it won, as another test process's server may answer there meanwhile.
// Owned by the fixture; held until destruction or process end. Not thread-safe.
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
