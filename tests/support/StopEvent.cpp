#include "tests/support/StopEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace OrvexTest {

StopEvent::StopEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0) throw std::runtime_error("StopEvent: eventfd failed");
}

StopEvent::~StopEvent() {
    close(m_fd);
}

void StopEvent::Signal() {
    uint64_t one = 1;
    // The counter only grows; a full counter (EAGAIN) is still readable, which is all we need.
    while (write(m_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

bool StopEvent::IsSet() const {
    struct pollfd p = {m_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool StopEvent::Sleep(int ms) const {
    struct pollfd p = {m_fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return rc == 0;
}

}  // namespace OrvexTest
