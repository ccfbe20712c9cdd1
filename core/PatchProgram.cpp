#include "core/PatchProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "orvex/Log.h"

extern char** environ;

namespace Orvex {

namespace {

// Longer output lines are logged in pieces of this size.
constexpr size_t kOutputLineBytes = 512;
constexpr size_t kReadBytes = 4096;
constexpr int kOutputLogLevel = 3;
constexpr double kMillisecondsPerSecond = 1000.0;
// How often a program that closed its output is looked at until it exits: soon at first (it
// usually exits right after), then at most this often.
constexpr std::chrono::milliseconds kFirstNap{1};
constexpr std::chrono::milliseconds kLongestNap{50};

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_timeLimitMs(PatchProgram::kDefaultTimeLimit.count());

// posix_spawn wants writable argument strings; these copies live until the call returns.
class ArgumentVector {
  public:
    void Add(const std::string& text) {
        m_storage.emplace_back(text.begin(), text.end());
        m_storage.back().push_back('\0');
    }
    char* const* Get() {
        m_pointers.clear();
        for (std::vector<char>& text : m_storage) m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

  private:
    std::vector<std::vector<char>> m_storage;
    std::vector<char*> m_pointers;
};

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

void CloseIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Logs the child's output until it closes its end of the pipe (true) or the deadline passes
// (false).
bool LogOutput(int fd, const std::string& program, Clock::time_point deadline) {
    std::string line;
    char buffer[kReadBytes];
    bool ended = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fd, POLLIN, 0};
        int waitMs = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
        int ready = poll(&readable, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        ssize_t got = ready < 0 ? -1 : read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c != '\n') line += c;
            if (c == '\n' || line.size() >= kOutputLineBytes) {
                if (!line.empty()) Log(kOutputLogLevel, "%s: %s", program.c_str(), line.c_str());
                line.clear();
            }
        }
    }
    if (!line.empty()) Log(kOutputLogLevel, "%s: %s", program.c_str(), line.c_str());
    return ended;
}

// Waits for child to exit until the deadline; false when it is still running then. waited is
// waitpid's result once it is known (negative on an error, which also ends the wait).
bool WaitUntil(pid_t child, int& status, pid_t& waited, Clock::time_point deadline) {
    std::chrono::milliseconds nap = kFirstNap;
    for (;;) {
        waited = waitpid(child, &status, WNOHANG);
        if (waited < 0 && errno == EINTR) continue;
        if (waited != 0) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::this_thread::sleep_for(std::min(nap, left));
        nap = std::min(nap * 2, kLongestNap);
    }
}

}  // namespace

bool PatchProgram::Apply(const std::string& program, const std::string& source,
                         const std::string& patch, const std::string& target) {
    ArgumentVector arguments;
    arguments.Add(program);
    arguments.Add("-d");
    arguments.Add("-s");
    arguments.Add(source);
    arguments.Add(patch);
    arguments.Add(target);

    // Both ends close on exec: the child gets only the copies placed on its descriptors 1 and 2,
    // and no other child started meanwhile inherits the pipe.
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        Log(1, "Cannot run patch program %s: pipe: %s", program.c_str(), strerror(errno));
        return false;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDERR_FILENO);
    // The child starts with no blocked signal and a default SIGPIPE, whatever the host's thread
    // had set.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    // A process group of its own, so that a program past its time is ended together with
    // whatever it started (a script's children hold the output pipe too).
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t child = -1;
    int error = posix_spawnp(&child, program.c_str(), &setup.actions, &setup.attributes,
                             arguments.Get(), environ);
    CloseIfOpen(output[1]);
    if (error != 0) {
        CloseIfOpen(output[0]);
        Log(1, "Cannot run patch program %s: %s", program.c_str(), strerror(error));
        return false;
    }
    const std::chrono::milliseconds limit = TimeLimit();
    const Clock::time_point deadline = Clock::now() + limit;
    bool inTime = LogOutput(output[0], program, deadline);
    CloseIfOpen(output[0]);

    int status = 0;
    pid_t waited = -1;
    // A program may close its output and still run on: the limit holds until it has exited.
    if (inTime) inTime = WaitUntil(child, status, waited, deadline);
    if (!inTime) {
        kill(-child, SIGKILL);
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    if (waited < 0) {
        Log(1, "Cannot wait for patch program %s: %s", program.c_str(), strerror(errno));
        return false;
    }
    if (!inTime) {
        Log(1, "Patch program %s ran longer than %.1f seconds on %s and was ended", program.c_str(),
            static_cast<double>(limit.count()) / kMillisecondsPerSecond, patch.c_str());
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status)) {
        Log(1, "Patch program %s failed on %s with exit status %d", program.c_str(), patch.c_str(),
            WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        Log(1, "Patch program %s was ended by signal %d on %s", program.c_str(), WTERMSIG(status),
            patch.c_str());
    } else {
        Log(1, "Patch program %s ended abnormally on %s", program.c_str(), patch.c_str());
    }
    return false;
}

void PatchProgram::SetTimeLimit(std::chrono::milliseconds limit) {
    g_timeLimitMs.store(limit.count() > 0 ? limit.count() : kDefaultTimeLimit.count());
}

std::chrono::milliseconds PatchProgram::TimeLimit() {
    return std::chrono::milliseconds(g_timeLimitMs.load());
}

}  // namespace Orvex
