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
#include <mutex>
#include <thread>
#include <vector>

#include "orvex/Log.h"
#include "orvex/Poll.h"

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

// How often a program on the loop is looked at (its exit, its time limit).
constexpr int kLoopCheckMs = 20;

// The running programs (blocked runs and runs on a loop), the stop flag, and every Child's
// fields marked below.
std::mutex g_lock;
std::vector<PatchProgram::Child*> g_children;
bool g_stopping = false;

}  // namespace

struct PatchProgram::Child {
    std::string program;
    std::string patch;
    pid_t pid = -1;
    int fd = -1;  // the output pipe's read end
    std::chrono::milliseconds limit{0};
    Clock::time_point deadline;
    std::string line;  // output not yet logged
    bool outputEnded = false;
    bool stopped = false;   // StopAll ended it; guarded by g_lock
    bool finished = false;  // a run on a loop that called back or was stopped; guarded by g_lock
    // A run on a loop.
    iPoll* poll = nullptr;
    int timer = 0;
    DoneCallback done = nullptr;
    void* owner = nullptr;
};

namespace {

using Child = PatchProgram::Child;

void LogBytes(Child& child, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        if (c != '\n') child.line += c;
        if (c == '\n' || child.line.size() >= kOutputLineBytes) {
            if (!child.line.empty())
                Log(kOutputLogLevel, "%s: %s", child.program.c_str(), child.line.c_str());
            child.line.clear();
        }
    }
}

void FlushOutput(Child& child) {
    if (!child.line.empty())
        Log(kOutputLogLevel, "%s: %s", child.program.c_str(), child.line.c_str());
    child.line.clear();
}

// Reads what the pipe holds now (all of it, blocking or not); sets outputEnded at its end.
void ReadOutput(Child& child) {
    char buffer[kReadBytes];
    for (;;) {
        ssize_t got = read(child.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            child.outputEnded = true;
            return;
        }
        LogBytes(child, buffer, static_cast<size_t>(got));
    }
}

// Logs the child's output until it closes its end of the pipe (true) or the deadline passes
// (false).
bool LogOutput(Child& child) {
    while (!child.outputEnded) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(child.deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd readable{child.fd, POLLIN, 0};
        int waitMs = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
        int ready = poll(&readable, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        if (ready < 0) {
            child.outputEnded = true;
            break;
        }
        char buffer[kReadBytes];
        ssize_t got = read(child.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            child.outputEnded = true;
            break;
        }
        LogBytes(child, buffer, static_cast<size_t>(got));
    }
    FlushOutput(child);
    return child.outputEnded;
}

// True once the child has exited (or cannot be waited for); it is left to be reaped, so that its
// number cannot go to another process while StopAll may still signal it.
bool HasExited(pid_t pid) {
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid != 0;
        if (errno != EINTR) return true;
    }
}

// Waits for child to exit until the deadline; false when it is still running then.
bool WaitUntil(pid_t child, Clock::time_point deadline) {
    std::chrono::milliseconds nap = kFirstNap;
    for (;;) {
        if (HasExited(child)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::this_thread::sleep_for(std::min(nap, left));
        nap = std::min(nap * 2, kLongestNap);
    }
}

// Collects the exit status; false (logged) when the child cannot be waited for.
bool Reap(const Child& child, int& status) {
    pid_t waited = -1;
    do {
        waited = waitpid(child.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        Log(1, "Cannot wait for patch program %s: %s", child.program.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void Unregister(const Child* child) {
    auto at = std::find(g_children.begin(), g_children.end(), child);
    if (at != g_children.end()) g_children.erase(at);
}

void LogStopped(const Child& child) {
    Log(1, "Patch program %s on %s was ended: the library is shutting down", child.program.c_str(),
        child.patch.c_str());
}

bool RefusedWhileStopping(const std::string& program, const std::string& patch) {
    if (!g_stopping) return false;
    Log(1, "Patch program %s not started on %s: the library is shutting down", program.c_str(),
        patch.c_str());
    return true;
}

// What the reaped child's end means, logged.
PatchProgram::Outcome Conclude(const Child& child, bool inTime, bool reaped, int status) {
    using Outcome = PatchProgram::Outcome;
    if (!reaped) return Outcome::Failed;
    if (!inTime) {
        Log(1, "Patch program %s ran longer than %.1f seconds on %s and was ended",
            child.program.c_str(),
            static_cast<double>(child.limit.count()) / kMillisecondsPerSecond, child.patch.c_str());
        return Outcome::Failed;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::Patched;
    if (WIFEXITED(status)) {
        Log(1, "Patch program %s failed on %s with exit status %d", child.program.c_str(),
            child.patch.c_str(), WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        Log(1, "Patch program %s was ended by signal %d on %s", child.program.c_str(),
            WTERMSIG(status), child.patch.c_str());
    } else {
        Log(1, "Patch program %s ended abnormally on %s", child.program.c_str(),
            child.patch.c_str());
    }
    return Outcome::Failed;
}

// Ends a run on a loop: its registrations go, the child is reaped. REQUIRES: g_lock is held.
void CloseOnLoop(Child& child, int& status, bool& reaped) {
    if (child.fd >= 0) {
        child.poll->Remove(child.fd, PollRead);
        CloseIfOpen(child.fd);
    }
    if (child.timer != 0) child.poll->DestroyTimer(child.timer);
    child.timer = 0;
    FlushOutput(child);
    Unregister(&child);
    reaped = Reap(child, status);
    child.finished = true;
}

// Ends a run on a loop without calling back. REQUIRES: g_lock is held.
void StopOnLoop(Child& child) {
    if (child.finished) return;
    child.stopped = true;
    kill(-child.pid, SIGKILL);
    int status = 0;
    bool reaped = false;
    CloseOnLoop(child, status, reaped);
}

// Starts the program for child; false (logged) when it cannot run.
bool Spawn(Child& child, const std::string& source, const std::string& target) {
    ArgumentVector arguments;
    arguments.Add(child.program);
    arguments.Add("-d");
    arguments.Add("-s");
    arguments.Add(source);
    arguments.Add(child.patch);
    arguments.Add(target);

    // Both ends close on exec: the child gets only the copies placed on its descriptors 1 and 2,
    // and no other child started meanwhile inherits the pipe.
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        Log(1, "Cannot run patch program %s: pipe: %s", child.program.c_str(), strerror(errno));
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

    int error = posix_spawnp(&child.pid, child.program.c_str(), &setup.actions, &setup.attributes,
                             arguments.Get(), environ);
    CloseIfOpen(output[1]);
    if (error != 0) {
        CloseIfOpen(output[0]);
        Log(1, "Cannot run patch program %s: %s", child.program.c_str(), strerror(error));
        return false;
    }
    child.fd = output[0];
    child.limit = PatchProgram::TimeLimit();
    child.deadline = Clock::now() + child.limit;
    return true;
}

}  // namespace

PatchProgram::Outcome PatchProgram::Run(const std::string& program, const std::string& source,
                                        const std::string& patch, const std::string& target) {
    Child child;
    child.program = program;
    child.patch = patch;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (RefusedWhileStopping(program, patch)) return Outcome::Stopped;
    }
    if (!Spawn(child, source, target)) return Outcome::Failed;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_children.push_back(&child);
        // StopAll came while it started.
        if (g_stopping) {
            child.stopped = true;
            kill(-child.pid, SIGKILL);
        }
    }
    bool inTime = LogOutput(child);
    CloseIfOpen(child.fd);
    // A program may close its output and still run on: the limit holds until it has exited.
    if (inTime) inTime = WaitUntil(child.pid, child.deadline);
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Unregister(&child);
        stopped = child.stopped;
        if (!inTime && !stopped) kill(-child.pid, SIGKILL);
    }
    int status = 0;
    bool reaped = Reap(child, status);
    if (stopped) {
        LogStopped(child);
        return Outcome::Stopped;
    }
    return Conclude(child, inTime, reaped, status);
}

bool PatchProgram::Apply(const std::string& program, const std::string& source,
                         const std::string& patch, const std::string& target) {
    return Run(program, source, patch, target) == Outcome::Patched;
}

PatchProgram::PatchProgram() = default;

PatchProgram::~PatchProgram() {
    if (!m_child) return;
    std::lock_guard<std::mutex> lock(g_lock);
    StopOnLoop(*m_child);
}

bool PatchProgram::Start(iPoll* poll, const std::string& program, const std::string& source,
                         const std::string& patch, const std::string& target, DoneCallback done,
                         void* owner, Outcome& outcome) {
    if (m_child) {
        std::lock_guard<std::mutex> lock(g_lock);
        StopOnLoop(*m_child);
    }
    m_child.reset(new Child());
    Child& child = *m_child;
    child.program = program;
    child.patch = patch;
    child.poll = poll;
    child.done = done;
    child.owner = owner;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (RefusedWhileStopping(program, patch)) {
            child.finished = true;
            outcome = Outcome::Stopped;
            return false;
        }
    }
    if (!Spawn(child, source, target)) {
        child.finished = true;
        outcome = Outcome::Failed;
        return false;
    }
    fcntl(child.fd, F_SETFL, fcntl(child.fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_stopping) {
        StopOnLoop(child);
        LogStopped(child);
        outcome = Outcome::Stopped;
        return false;
    }
    g_children.push_back(&child);
    // Registered under the lock: StopAll must find them in place to take them away again.
    poll->Monitor(child.fd, PollRead, &PatchProgram::OnOutput, &child);
    child.timer = poll->CreateTimer(kLoopCheckMs, &PatchProgram::OnCheck, &child, true);
    return true;
}

bool PatchProgram::IsRunning() const {
    std::lock_guard<std::mutex> lock(g_lock);
    return m_child && !m_child->finished;
}

void PatchProgram::OnOutput(void* arg, int /*fd*/) {
    Child& child = *static_cast<Child*>(arg);
    Outcome outcome = Outcome::Failed;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (child.finished || child.fd < 0) return;
        ReadOutput(child);
        if (!child.outputEnded) return;
        child.poll->Remove(child.fd, PollRead);
        CloseIfOpen(child.fd);
        // Usually it has exited with its output closed; otherwise the check timer looks again.
        if (!HasExited(child.pid)) return;
        int status = 0;
        bool reaped = false;
        CloseOnLoop(child, status, reaped);
        outcome = Conclude(child, true, reaped, status);
    }
    // The owner may destroy the object: nothing of it is touched after this.
    child.done(child.owner, outcome);
}

void PatchProgram::OnCheck(void* arg, int /*id*/) {
    Child& child = *static_cast<Child*>(arg);
    Outcome outcome = Outcome::Failed;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (child.finished) return;
        const bool late = Clock::now() >= child.deadline;
        if (!late && !(child.outputEnded && HasExited(child.pid))) return;
        if (late) kill(-child.pid, SIGKILL);
        int status = 0;
        bool reaped = false;
        CloseOnLoop(child, status, reaped);
        outcome = Conclude(child, !late, reaped, status);
    }
    child.done(child.owner, outcome);
}

void PatchProgram::StopAll() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_stopping = true;
    // A copy: a run on a loop takes itself out of the list as it stops.
    const std::vector<Child*> running = g_children;
    for (Child* child : running) {
        if (child->poll) {
            StopOnLoop(*child);
            LogStopped(*child);
        } else {
            // Its own thread reaps it and returns Stopped.
            child->stopped = true;
            kill(-child->pid, SIGKILL);
        }
    }
}

void PatchProgram::AllowRuns() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_stopping = false;
}

void PatchProgram::SetTimeLimit(std::chrono::milliseconds limit) {
    g_timeLimitMs.store(limit.count() > 0 ? limit.count() : kDefaultTimeLimit.count());
}

std::chrono::milliseconds PatchProgram::TimeLimit() {
    return std::chrono::milliseconds(g_timeLimitMs.load());
}

}  // namespace Orvex
