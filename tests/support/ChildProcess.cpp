#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/TestSocket.h"

extern char** environ;

namespace OrvexTest {

namespace {
constexpr int kReapPollMs = 10;
constexpr int kPortProbeMs = 100;
}  // namespace

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath,
                         std::string* error) {
    Stop();
    m_status = -1;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);

    // A group of its own, so Stop reaches worker processes too; and a clean signal state, since
    // test threads block SIGPIPE around TLS writes and a host program may block SIGTERM.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &files, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = "cannot start " + argv[0] + ": " + strerror(rc);
        return false;
    }
    m_pid = pid;
    return true;
}

bool ChildProcess::WaitForPorts(const std::string& address, const std::vector<uint16_t>& ports,
                                int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t ready = 0;  // ports before this one have accepted
    while (ready < ports.size()) {
        if (!IsRunning() || std::chrono::steady_clock::now() >= deadline) return false;
        // Short probes, so a child that fails to bind and exits is noticed at once.
        if (TestSocket::WaitForPort(address, ports[ready], kPortProbeMs)) ++ready;
    }
    return true;
}

bool ChildProcess::IsRunning() {
    if (m_pid <= 0) return false;
    int status;
    pid_t rc = waitpid(m_pid, &status, WNOHANG);
    if (rc == 0) return true;
    if (rc == m_pid) m_status = status;
    m_pid = -1;
    return false;
}

int ChildProcess::Stop(int graceMs) {
    if (!IsRunning()) return -1;
    kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (IsRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-m_pid, SIGKILL);
            int status;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_status = status;
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReapPollMs));
    }
    return m_status;
}

}  // namespace OrvexTest
