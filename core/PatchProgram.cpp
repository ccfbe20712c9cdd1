#include "core/PatchProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "orvex/Log.h"
#include "orvex/Poll.h"

extern char** environ;

// The thread sanitizer's clone interceptor takes every child for a fork and writes its own state
// in the child, which here shares the parent's memory (the parent then believes itself a forked
// child and dies at its next thread); under it the C library's own entry is called.
#if defined(__SANITIZE_THREAD__)
#define ORVEX_SANITIZED_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVEX_SANITIZED_THREADS 1
#endif
#endif
#ifdef ORVEX_SANITIZED_THREADS
extern "C" int __clone(int (*function)(void*), void* stack, int flags, void* arg, ...);
#define ORVEX_CLONE __clone
#else
#define ORVEX_CLONE clone
#endif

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

// The argument strings with their pointer vector, made before the child starts and alive until the
// start has returned.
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

// Everything the child uses between its start and the program's exec. It shares the parent's
// memory until then and may make only raw system calls, so all of it is made beforehand.
struct Launch {
    const char* const* paths = nullptr;  // where the program is tried, in order
    size_t pathCount = 0;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int output = -1;  // the output pipe's write end, above the standard descriptors
    pid_t parent = -1;
    int error = 0;  // set by the child when no exec succeeded
};

// The child's stack, apart from the parent's (which the parent keeps while it waits for the
// exec). Far more than the few calls below need.
constexpr size_t kChildStackBytes = 64 * 1024;
// The kernel's signal set: 64 signals on every Linux architecture this library builds for.
constexpr unsigned long kKernelSigsetBytes = 8;
constexpr int kHighestSignal = 64;
// The kernel's sigaction record, all zero: the default action, no flags, nothing blocked.
// Larger than the record on any architecture.
constexpr size_t kKernelSigactionWords = 8;
constexpr int kExecFailedStatus = 127;

// The candidates execvp would try for program: the program itself when it holds a '/', else
// each PATH directory (the default "/bin:/usr/bin" when PATH is unset; an empty entry is the
// working directory).
std::vector<std::string> SearchPaths(const std::string& program) {
    if (program.find('/') != std::string::npos || program.empty()) return {program};
    const char* variable = getenv("PATH");
    const std::string path = variable ? variable : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        const std::string directory =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        candidates.push_back(directory.empty() ? program : directory + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return candidates;
}

// The child, from its start to the program's exec. Raw system calls only: it runs in the
// parent's memory on a stack of its own, without the C library's or a sanitizer's state being
// safe to use. Returns (ending the child) only when no exec succeeded.
__attribute__((no_sanitize("address", "thread", "undefined"))) int RunChild(void* arg) {
    Launch& launch = *static_cast<Launch*>(arg);
    // A process group of its own, so that a program past its time is ended together with
    // whatever it started (a script's children hold the output pipe too).
    syscall(SYS_setpgid, 0, 0);
    // Ended with the host (kill -9 included), so that a restart never meets a patch still
    // writing; the check after it catches a host that ended before the call.
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (syscall(SYS_getppid) != launch.parent) return kExecFailedStatus;
    // Every signal at its default action (no handler of the host may run in its memory), and
    // none blocked once the program runs, whatever the host had set.
    unsigned long action[kKernelSigactionWords] = {};
    for (int signal = 1; signal <= kHighestSignal; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            syscall(SYS_rt_sigaction, signal, action, nullptr, kKernelSigsetBytes);
    }
    unsigned long none[kKernelSigsetBytes / sizeof(unsigned long)] = {};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, kKernelSigsetBytes);
    // Output to the pipe; the pipe's own descriptors close on exec. Standard input from
    // /dev/null, opened after the output is in place.
    syscall(SYS_dup3, launch.output, STDOUT_FILENO, 0);
    syscall(SYS_dup3, launch.output, STDERR_FILENO, 0);
    long input = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY, 0);
    if (input >= 0 && input != STDIN_FILENO) {
        syscall(SYS_dup3, input, STDIN_FILENO, 0);
        syscall(SYS_close, input);
    }
    // As execvp: a directory where the program is missing or not allowed is passed over; any
    // other failure ends the search. EACCES seen on the way is the one reported.
    bool denied = false;
    int error = ENOENT;
    for (size_t i = 0; i < launch.pathCount; ++i) {
        syscall(SYS_execve, launch.paths[i], launch.argv, launch.envp);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                   error != ETIMEDOUT) {
            break;
        }
    }
    launch.error = denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error;
    return kExecFailedStatus;
}

// Moves fd above the standard descriptors (a host may have closed them), still closing on exec.
bool AboveStandard(int& fd) {
    if (fd > STDERR_FILENO) return true;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    close(fd);
    fd = moved;
    return true;
}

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
    // Its exit has been collected (its number may belong to another process now: nothing
    // signals it any more), with its wait status unless that was lost; guarded by g_lock while
    // the child is registered.
    bool reaped = false;
    bool statusLost = false;
    int status = 0;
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

// Collects the child's exit once it has come (at once, or waiting for it when block is set);
// true then. A host that ignores SIGCHLD (or sets SA_NOCLDWAIT) has the kernel reap the child,
// and one that reaps every child in a handler takes its status: the wait then fails, the child
// counts as exited with its status lost, and the result's own checks judge the patch (its digest,
// or its header and whole lines). The host's setting is never changed.
// REQUIRES: g_lock is held while the child is registered.
bool Collect(Child& child, bool block) {
    if (child.reaped) return true;
    for (;;) {
        int status = 0;
        pid_t waited = waitpid(child.pid, &status, block ? 0 : WNOHANG);
        if (waited == 0) return false;
        if (waited < 0 && errno == EINTR) continue;
        child.reaped = true;
        if (waited == child.pid) {
            child.status = status;
        } else {
            child.statusLost = true;
            Log(2,
                "Cannot wait for patch program %s on %s: %s; its result is judged by its own "
                "checks",
                child.program.c_str(), child.patch.c_str(), strerror(errno));
        }
        return true;
    }
}

// Ends the child's process group at once, while its number is still its own.
// REQUIRES: g_lock is held while the child is registered.
void EndGroup(const Child& child) {
    if (!child.reaped) kill(-child.pid, SIGKILL);
}

// Waits for child to exit until the deadline; false when it is still running then.
bool WaitUntil(Child& child, Clock::time_point deadline) {
    std::chrono::milliseconds nap = kFirstNap;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (Collect(child, false)) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::this_thread::sleep_for(std::min(nap, left));
        nap = std::min(nap * 2, kLongestNap);
    }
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

// What the collected child's end means, logged.
PatchProgram::Outcome Conclude(const Child& child, bool inTime) {
    using Outcome = PatchProgram::Outcome;
    if (!inTime) {
        Log(1, "Patch program %s ran longer than %.1f seconds on %s and was ended",
            child.program.c_str(),
            static_cast<double>(child.limit.count()) / kMillisecondsPerSecond, child.patch.c_str());
        return Outcome::Failed;
    }
    const int status = child.status;
    if (child.statusLost || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return Outcome::Patched;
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

// Ends a run on a loop: its registrations go, the child is collected. REQUIRES: g_lock is held.
void CloseOnLoop(Child& child) {
    if (child.fd >= 0) {
        child.poll->Remove(child.fd, PollRead);
        CloseIfOpen(child.fd);
    }
    if (child.timer != 0) child.poll->DestroyTimer(child.timer);
    child.timer = 0;
    FlushOutput(child);
    Unregister(&child);
    Collect(child, true);
    child.finished = true;
}

// Ends a run on a loop without calling back. REQUIRES: g_lock is held.
void StopOnLoop(Child& child) {
    if (child.finished) return;
    child.stopped = true;
    EndGroup(child);
    CloseOnLoop(child);
}

// Starts the program for child; false (logged) when it cannot run.
//
// The child is made with clone as posix_spawn makes it (sharing the parent's memory, the parent's
// thread held until the exec), so that before the exec it can take a process group of its own
// and the parent-death signal. That signal comes when the thread that started the child ends: a
// blocking run waits on that thread until the program has ended; a run on a loop starts it on
// the loop's thread, so a host that ends that thread while the program runs ends the patch too,
// which then fails as a killed program does.
bool Spawn(Child& child, const std::string& source, const std::string& target) {
    ArgumentVector arguments;
    arguments.Add(child.program);
    arguments.Add("-d");
    arguments.Add("-s");
    arguments.Add(source);
    arguments.Add(child.patch);
    arguments.Add(target);
    const std::vector<std::string> paths = SearchPaths(child.program);
    std::vector<const char*> pathPointers;
    for (const std::string& path : paths) pathPointers.push_back(path.c_str());

    // Both ends close on exec: the child gets only the copies placed on its descriptors 1 and 2,
    // and no other child started meanwhile inherits the pipe.
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        Log(1, "Cannot run patch program %s: pipe: %s", child.program.c_str(), strerror(errno));
        return false;
    }
    if (!AboveStandard(output[0]) || !AboveStandard(output[1])) {
        Log(1, "Cannot run patch program %s: pipe: %s", child.program.c_str(), strerror(errno));
        CloseIfOpen(output[0]);
        CloseIfOpen(output[1]);
        return false;
    }
    void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        Log(1, "Cannot run patch program %s: stack: %s", child.program.c_str(), strerror(errno));
        CloseIfOpen(output[0]);
        CloseIfOpen(output[1]);
        return false;
    }
    Launch launch;
    launch.paths = pathPointers.data();
    launch.pathCount = pathPointers.size();
    launch.argv = arguments.Get();
    launch.envp = environ;
    launch.output = output[1];
    launch.parent = getpid();
    // Every signal blocked on this thread until the child has reset them all: a handler of the
    // host never runs in the child. The host's own settings stay as they were.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    char* top = static_cast<char*>(stack) + kChildStackBytes;
    pid_t pid = ORVEX_CLONE(&RunChild, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    munmap(stack, kChildStackBytes);
    CloseIfOpen(output[1]);
    if (pid < 0) {
        CloseIfOpen(output[0]);
        Log(1, "Cannot run patch program %s: %s", child.program.c_str(), strerror(cloneError));
        return false;
    }
    child.pid = pid;
    // The exec has happened or failed: the parent's thread resumes only then.
    if (launch.error != 0) {
        // Its status says nothing more; a host that ignores SIGCHLD has had it reaped already.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        CloseIfOpen(output[0]);
        Log(1, "Cannot run patch program %s: %s", child.program.c_str(), strerror(launch.error));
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
            EndGroup(child);
        }
    }
    bool inTime = LogOutput(child);
    CloseIfOpen(child.fd);
    // A program may close its output and still run on: the limit holds until it has exited.
    if (inTime) inTime = WaitUntil(child, child.deadline);
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Unregister(&child);
        stopped = child.stopped;
        if (!inTime && !stopped) EndGroup(child);
    }
    Collect(child, true);
    if (stopped) {
        LogStopped(child);
        return Outcome::Stopped;
    }
    return Conclude(child, inTime);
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
        if (!Collect(child, false)) return;
        CloseOnLoop(child);
        outcome = Conclude(child, true);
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
        if (!late && !(child.outputEnded && Collect(child, false))) return;
        if (late) EndGroup(child);
        CloseOnLoop(child);
        outcome = Conclude(child, !late);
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
            // Its own thread collects it and returns Stopped.
            child->stopped = true;
            EndGroup(*child);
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
