#include "tests/support/AddressLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvexTest {

namespace {
// Shared by every checkout on the machine, since they all draw from the same addresses.
constexpr char kLockDir[] = "/tmp/orvex-test-locks";
}  // namespace

AddressLock::~AddressLock() {
    Unlock();
}

bool AddressLock::TryLock(const std::string& address) {
    Unlock();
    mkdir(kLockDir, 01777);
    chmod(kLockDir, 01777);
    std::string path = std::string(kLockDir) + "/" + address + ".lock";
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) return false;
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        Unlock();
        return false;
    }
    return true;
}

void AddressLock::Unlock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
    m_fd = -1;
}

}  // namespace OrvexTest
