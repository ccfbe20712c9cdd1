/*
 * Forks a child that takes the lock and reports the outcome as one byte through a pipe, which the
 * constructor waits for.
 */
#include "tests/support/LockHolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace OrvexTest {

LockHolder::LockHolder(const std::string& path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const char* file = path.c_str();
    m_pid = fork();
    if (m_pid == 0) {
        int fd = open(file, O_RDWR | O_CREAT, 0644);
        const char answer = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1 || answer != 'y') _exit(1);
        for (;;) pause();
    }
    // With the parent's write end closed, read returns 0 if the child dies without answering.
    close(ready[1]);
    char answer = 0;
    ssize_t got;
    while ((got = read(ready[0], &answer, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    m_holds = m_pid > 0 && got == 1 && answer == 'y';
}

void LockHolder::Kill() {
    // Also keeps kill from getting -1, which would signal every process it may.
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

}  // namespace OrvexTest
