#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/PatchProgram.h"
#include "orvex/Poll.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/PatchTimeLimit.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::FileExists;
using OrvexTest::ReadFile;
using OrvexTest::TempDir;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A stand-in for xdelta3 written into the test's directory: records its arguments one per line
// (after their count), then runs body.
std::string WriteStub(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.Write(name, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                           dir.File("arguments") + "\"\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

// Runs Apply with this process's standard output and error sent to a file; what they received.
bool ApplyCapturingStdio(const std::string& program, const std::string& source,
                         const std::string& patch, const std::string& target, std::string& stdio) {
    TempDir dir;
    std::string path = dir.File("stdio");
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fflush(stdout);
    fflush(stderr);
    int savedOut = dup(STDOUT_FILENO);
    int savedErr = dup(STDERR_FILENO);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    bool result = PatchProgram::Apply(program, source, patch, target);
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    close(file);
    stdio = ReadFile(path);
    return result;
}

TEST(PatchProgram, ArgumentsArriveOneByOneWithoutAShell) {
    TempDir dir;
    std::string stub = WriteStub(dir, "stub with blank", "exit 0");
    const struct {
        const char* name;
        std::string source;
        std::string patch;
        std::string target;
    } cases[] = {
        {"plain", "/db/full_ovdb_5.100.db", "/db/part_ovdb_5.101.db", "/db/full_ovdb_5.101.db"},
        {"blanks", dir.File("my db/full 1.db"), dir.File("my db/part 2.db"), "full 2.db"},
        {"shell characters", dir.File("a;touch pwned;b"), dir.File("$(touch pwned)"),
         dir.File("`touch pwned` && echo x | cat > pwned")},
        {"quotes and globs", "'\"*?[a]", "~/x", "\\"},
        {"a leading dash", "-d", "--help", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log(3);
        EXPECT_TRUE(PatchProgram::Apply(stub, c.source, c.patch, c.target));
        std::vector<std::string> expected = {"5", "-d", "-s", c.source, c.patch, c.target};
        EXPECT_EQ(expected, Lines(ReadFile(dir.File("arguments"))));
        EXPECT_FALSE(FileExists(dir.File("pwned")));
        EXPECT_FALSE(FileExists("pwned"));
    }
}

TEST(PatchProgram, OnlyExitStatusZeroSucceeds) {
    TempDir dir;
    const struct {
        const char* name;
        std::string body;
        bool success;
        const char* logged;
    } cases[] = {
        {"status 0", "exit 0", true, ""},
        {"status 1", "exit 1", false, "with exit status 1"},
        {"status 255", "exit 255", false, "with exit status 255"},
        {"killed", "kill -9 $$", false, "ended by signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stub = WriteStub(dir, "stub", c.body);
        CapturedLog log(1);
        EXPECT_EQ(c.success, PatchProgram::Apply(stub, "s", "p", "t"));
        if (!c.success) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
}

TEST(PatchProgram, AProgramThatCannotStartFails) {
    TempDir dir;
    std::string notExecutable = dir.Write("not-executable", "#!/bin/sh\nexit 0\n");
    const std::string cases[] = {dir.File("missing"), "orvex-no-such-program-on-path",
                                 notExecutable, dir.path()};
    for (const std::string& program : cases) {
        SCOPED_TRACE(program);
        CapturedLog log(1);
        EXPECT_FALSE(PatchProgram::Apply(program, "s", "p", "t"));
        // Under user-mode emulation the spawn cannot report a failed exec: the child then ends
        // with status 127 instead.
        EXPECT_TRUE(log.Contains("Cannot run patch program " + program) ||
                    log.Contains("Patch program " + program + " failed on p with exit status 127"))
            << log.Text();
    }
}

TEST(PatchProgram, OutputGoesToTheLogNotToTheHostsStreams) {
    TempDir dir;
    std::string stub = WriteStub(dir, "stub",
                                 "echo 'written to stdout'\n"
                                 "echo 'written to stderr' >&2\n"
                                 "printf 'no newline at the end'\n"
                                 "read line && echo \"read $line\"\n"
                                 "exit 2");
    CapturedLog log(3);
    std::string stdio;
    EXPECT_FALSE(ApplyCapturingStdio(stub, "s", "p", "t", stdio));
    EXPECT_EQ("", stdio);
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(stub + ": written to stdout")) << text;
    EXPECT_NE(std::string::npos, text.find(stub + ": written to stderr")) << text;
    EXPECT_NE(std::string::npos, text.find(stub + ": no newline at the end")) << text;
    EXPECT_EQ(std::string::npos, text.find("read ")) << "standard input is empty";
}

TEST(PatchProgram, TheChildHoldsNoOtherEndOfItsOutputPipe) {
    TempDir dir;
    // ls lists its own descriptors, as "N -> target" lines, into the log.
    std::string stub = WriteStub(dir, "stub", "exec ls -l /proc/self/fd");
    CapturedLog log(3);
    EXPECT_TRUE(PatchProgram::Apply(stub, "s", "p", "t"));
    std::map<std::string, std::string> targets;
    for (const std::string& line : Lines(log.Text())) {
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        size_t number = line.rfind(' ', arrow - 1) + 1;
        targets[line.substr(number, arrow - number)] = line.substr(arrow + 4);
    }
    ASSERT_EQ(1u, targets.count("1")) << log.Text();
    const std::string output = targets["1"];
    EXPECT_EQ(0u, output.rfind("pipe:", 0)) << output;
    EXPECT_EQ(output, targets["2"]);
    EXPECT_EQ("/dev/null", targets["0"]);
    for (const auto& entry : targets) {
        if (entry.first != "1" && entry.first != "2") {
            EXPECT_NE(output, entry.second) << "descriptor " << entry.first;
        }
    }
}

// An old file, a new one and the patch from one to the other that the real xdelta3 makes, in dir
// under names with blanks and shell characters.
struct Xdelta3Patch {
    std::string oldPath;
    std::string newBytes;
    std::string patch;
};
Xdelta3Patch MakeXdelta3Patch(const TempDir& dir) {
    Xdelta3Patch made;
    std::string oldBytes(20000, 'a');
    made.newBytes = oldBytes;
    made.newBytes.replace(5000, 8, "changed!");
    made.newBytes += "and a tail";
    made.oldPath = dir.Write("old file", oldBytes);
    std::string newPath = dir.Write("new;file", made.newBytes);
    made.patch = dir.File("patch $(x)");
    std::string command =
        "xdelta3 -e -s '" + made.oldPath + "' '" + newPath + "' '" + made.patch + "'";
    EXPECT_EQ(0, system(command.c_str())) << command;
    return made;
}

// Signals the host blocks or ignores (a daemon often ignores SIGPIPE and SIGHUP, a thread may
// block SIGTERM) are neither blocked nor ignored in the program.
TEST(PatchProgram, TheProgramStartsWithEverySignalAtItsDefault) {
    TempDir dir;
    std::string stub = WriteStub(dir, "stub", "exec grep -E '^Sig(Blk|Ign):' /proc/self/status");
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedHup = {};
    struct sigaction savedPipe = {};
    sigaction(SIGHUP, &ignore, &savedHup);
    sigaction(SIGPIPE, &ignore, &savedPipe);
    sigset_t term;
    sigset_t savedMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &savedMask);
    CapturedLog log(3);
    const bool applied = PatchProgram::Apply(stub, "s", "p", "t");
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGPIPE, &savedPipe, nullptr);
    sigaction(SIGHUP, &savedHup, nullptr);
    EXPECT_TRUE(applied);
    EXPECT_TRUE(log.Contains(stub + ": SigBlk:\t0000000000000000")) << log.Text();
    EXPECT_TRUE(log.Contains(stub + ": SigIgn:\t0000000000000000")) << log.Text();
}

TEST(PatchProgram, RealXdelta3RebuildsTheNewFile) {
    TempDir dir;
    const Xdelta3Patch made = MakeXdelta3Patch(dir);
    CapturedLog log(3);
    EXPECT_TRUE(PatchProgram::Apply("xdelta3", made.oldPath, made.patch, dir.File("made file")));
    EXPECT_EQ(made.newBytes, ReadFile(dir.File("made file")));
    // A target that exists is not overwritten: xdelta3 refuses, and says why in the log.
    EXPECT_FALSE(PatchProgram::Apply("xdelta3", made.oldPath, made.patch, dir.File("made file")));
    EXPECT_TRUE(log.Contains("xdelta3: ")) << log.Text();
}

// How a host process may have set SIGCHLD (daemons often ignore it, others reap every child in
// a handler); the patch program's end must reach the library all the same.
void ReapEveryChild(int) {
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}
struct SigchldSetting {
    const char* name;
    void (*handler)(int);
    int flags;
};
const SigchldSetting kSigchldSettings[] = {
    {"ignored", SIG_IGN, 0},
    {"no zombies wanted", SIG_DFL, SA_NOCLDWAIT},
    {"a handler that reaps every child", ReapEveryChild, SA_RESTART},
};

// Child process exit codes of AHostsSigchldSettingNeitherLosesNorChanges.
enum SigchldOutcome {
    kAllApplied = 0,
    kBlockingRunFailed = 10,
    kBlockingRunMadeOtherBytes,
    kLoopRunFailed,
    kLoopRunMadeOtherBytes,
    kSettingChanged,
};

// Runs in a child process: sets SIGCHLD as the host would, then applies the patch blocking and
// on a loop; what came of it.
int ApplyUnderSigchldSetting(const SigchldSetting& setting, const TempDir& dir,
                             const Xdelta3Patch& made) {
    struct sigaction action = {};
    action.sa_handler = setting.handler;
    action.sa_flags = setting.flags;
    sigaction(SIGCHLD, &action, nullptr);
    if (!PatchProgram::Apply("xdelta3", made.oldPath, made.patch, dir.File("blocking")))
        return kBlockingRunFailed;
    if (ReadFile(dir.File("blocking")) != made.newBytes) return kBlockingRunMadeOtherBytes;
    SelectPoll poll;
    struct Done {
        SelectPoll* poll;
        PatchProgram::Outcome outcome = PatchProgram::Outcome::Stopped;
        static void Call(void* owner, PatchProgram::Outcome outcome) {
            static_cast<Done*>(owner)->outcome = outcome;
            static_cast<Done*>(owner)->poll->Exit();
        }
    } done{&poll};
    PatchProgram program;
    PatchProgram::Outcome refused = PatchProgram::Outcome::Stopped;
    if (!program.Start(&poll, "xdelta3", made.oldPath, made.patch, dir.File("on the loop"),
                       &Done::Call, &done, refused))
        return kLoopRunFailed;
    poll.EventLoop();
    if (done.outcome != PatchProgram::Outcome::Patched) return kLoopRunFailed;
    if (ReadFile(dir.File("on the loop")) != made.newBytes) return kLoopRunMadeOtherBytes;
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    if (now.sa_handler != setting.handler ||
        (now.sa_flags & SA_NOCLDWAIT) != (setting.flags & SA_NOCLDWAIT))
        return kSettingChanged;
    return kAllApplied;
}

// A host that ignores SIGCHLD has its children reaped by the kernel, and one that reaps every
// child in a handler takes their exit statuses: neither may cost a patch (waiting for the
// program fails; the result's checks decide), and the library leaves the host's setting as it
// was.
TEST(PatchProgram, AHostsSigchldSettingNeitherLosesNorChanges) {
    // Forked: the setting is the whole process's.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const SigchldSetting& setting : kSigchldSettings) {
        SCOPED_TRACE(setting.name);
        TempDir dir;
        const Xdelta3Patch made = MakeXdelta3Patch(dir);
        EXPECT_EXIT(_exit(ApplyUnderSigchldSetting(setting, dir, made)),
                    ::testing::ExitedWithCode(kAllApplied), "");
    }
}

// True once the process is gone or only a zombie waiting for its parent.
bool Ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
}

TEST(PatchProgram, AProgramPastTheTimeLimitIsEndedWithWhatItStarted) {
    TempDir dir;
    // The shell waits for a child that holds the output pipe open as well.
    std::string stub = WriteStub(
        dir, "hanging", "echo started\nsleep 600 &\necho $! > \"" + dir.File("child") + "\"\nwait");
    CapturedLog log(3);
    {
        OrvexTest::PatchTimeLimit limit(std::chrono::seconds(1));
        EXPECT_FALSE(PatchProgram::Apply(stub, "s", "p", "t"));
    }
    EXPECT_TRUE(log.Contains("Patch program " + stub + " ran longer than 1.0 seconds on p"))
        << log.Text();
    // On a slow emulator the limit may pass before the script has started its child.
    std::vector<std::string> child = Lines(ReadFile(dir.File("child")));
    if (!child.empty()) {
        EXPECT_TRUE(log.Contains(stub + ": started")) << "output before the limit is logged";
        EXPECT_TRUE(OrvexTest::WaitFor([&] { return Ended(child[0]); })) << "sleep " << child[0];
    }
}

TEST(PatchProgram, AProgramThatClosesItsOutputAndHangsIsEndedAtTheTimeLimit) {
    TempDir dir;
    // Nothing holds the output pipe any more, yet the program runs on; were it waited for
    // without a limit the call would last the whole sleep and report success.
    std::string stub = WriteStub(dir, "silent",
                                 "echo $$ > \"" + dir.File("pid") +
                                     "\"\n"
                                     "exec >/dev/null 2>&1\nexec sleep 30");
    CapturedLog log(1);
    {
        OrvexTest::PatchTimeLimit limit(std::chrono::seconds(1));
        EXPECT_FALSE(PatchProgram::Apply(stub, "s", "p", "t"));
    }
    EXPECT_TRUE(log.Contains("Patch program " + stub + " ran longer than 1.0 seconds on p"))
        << log.Text();
    // On a slow emulator the limit may pass before the script has written its number.
    std::vector<std::string> pid = Lines(ReadFile(dir.File("pid")));
    if (!pid.empty()) {
        EXPECT_TRUE(OrvexTest::WaitFor([&] { return Ended(pid[0]); })) << "sleep " << pid[0];
    }
}

TEST(PatchProgram, TheTimeLimitIsTenMinutesUnlessSet) {
    EXPECT_EQ(std::chrono::minutes(10), PatchProgram::kDefaultTimeLimit);
    EXPECT_EQ(PatchProgram::kDefaultTimeLimit, PatchProgram::TimeLimit());
    PatchProgram::SetTimeLimit(std::chrono::milliseconds(0));
    EXPECT_EQ(PatchProgram::kDefaultTimeLimit, PatchProgram::TimeLimit());
    PatchProgram::SetTimeLimit(std::chrono::seconds(5));
    EXPECT_EQ(std::chrono::seconds(5), PatchProgram::TimeLimit());
    PatchProgram::SetTimeLimit(PatchProgram::kDefaultTimeLimit);
}

// StopAll (the library's shut-down) ends a run blocked in another thread with its process group
// at once, and refuses new runs until AllowRuns.
TEST(PatchProgram, StopAllEndsABlockedRunAndRefusesNewOnes) {
    TempDir dir;
    std::string stub =
        WriteStub(dir, "slow", "sleep 600 &\necho $! > \"" + dir.File("child") + "\"\nwait");
    OrvexTest::PatchTimeLimit limit(std::chrono::seconds(60));
    PatchProgram::Outcome outcome = PatchProgram::Outcome::Patched;
    std::thread runner([&] { outcome = PatchProgram::Run(stub, "s", "p", "t"); });
    ASSERT_TRUE(OrvexTest::WaitFor([&] { return !Lines(ReadFile(dir.File("child"))).empty(); }));
    CapturedLog log(1);
    PatchProgram::StopAll();
    runner.join();
    EXPECT_EQ(PatchProgram::Outcome::Stopped, outcome);
    EXPECT_TRUE(log.Contains("was ended: the library is shutting down")) << log.Text();
    const std::string child = Lines(ReadFile(dir.File("child")))[0];
    EXPECT_TRUE(OrvexTest::WaitFor([&] { return Ended(child); })) << "sleep " << child;

    EXPECT_EQ(PatchProgram::Outcome::Stopped, PatchProgram::Run(stub, "s", "p", "t"));
    EXPECT_TRUE(log.Contains("not started on p")) << log.Text();
    PatchProgram::AllowRuns();
    std::string quick = WriteStub(dir, "quick", "exit 0");
    EXPECT_EQ(PatchProgram::Outcome::Patched, PatchProgram::Run(quick, "s", "p", "t"));
}

// The outcome of a run on a loop, and where its callback came.
struct LoopRun {
    SelectPoll* poll = nullptr;
    int calls = 0;
    PatchProgram::Outcome outcome = PatchProgram::Outcome::Stopped;
    std::thread::id thread;
    static void Done(void* owner, PatchProgram::Outcome outcome) {
        LoopRun* run = static_cast<LoopRun*>(owner);
        ++run->calls;
        run->outcome = outcome;
        run->thread = std::this_thread::get_id();
        run->poll->Exit();
    }
};

// Where the host runs the program that is killed with it.
enum class HostRun { kBlockingOnItsThread, kBlockingOnAnotherThread, kOnALoop };

// Runs in a forked host process until it is killed: the program as the host's run would start it.
[[noreturn]] void RunUntilKilled(HostRun how, const std::string& program) {
    switch (how) {
        case HostRun::kBlockingOnItsThread:
            PatchProgram::Run(program, "s", "p", "t");
            break;
        case HostRun::kBlockingOnAnotherThread: {
            std::thread worker([&] { PatchProgram::Run(program, "s", "p", "t"); });
            worker.join();
            break;
        }
        case HostRun::kOnALoop: {
            SelectPoll poll;
            LoopRun run;
            run.poll = &poll;
            PatchProgram running;
            PatchProgram::Outcome refused = PatchProgram::Outcome::Patched;
            if (running.Start(&poll, program, "s", "p", "t", &LoopRun::Done, &run, refused))
                poll.EventLoop();
            break;
        }
    }
    _exit(1);
}

// A host killed with kill -9 while its patch program runs takes the program with it, wherever
// the run was, so that a restart never meets a patch still writing.
TEST(PatchProgram, AProgramEndsWithAKilledHost) {
    const struct {
        const char* name;
        HostRun how;
    } cases[] = {
        {"blocking on the host's thread", HostRun::kBlockingOnItsThread},
#ifndef __SANITIZE_THREAD__
        // The thread sanitizer cannot start a thread in a forked child.
        {"blocking on another thread", HostRun::kBlockingOnAnotherThread},
#endif
        {"on the host's loop", HostRun::kOnALoop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Its number appears whole (written aside, then renamed); then it sleeps ten minutes.
        std::string stub =
            WriteStub(dir, "slow",
                      "echo $$ > \"" + dir.File("pid.new") + "\"\nmv \"" + dir.File("pid.new") +
                          "\" \"" + dir.File("pid") + "\"\nexec sleep 600");
        fflush(nullptr);
        pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) RunUntilKilled(c.how, stub);
        const bool started = OrvexTest::WaitFor([&] { return FileExists(dir.File("pid")); });
        kill(host, SIGKILL);
        int status = 0;
        EXPECT_EQ(host, waitpid(host, &status, 0));
        ASSERT_TRUE(started) << "the program did not start";
        const std::string program = Lines(ReadFile(dir.File("pid")))[0];
        const bool ended = OrvexTest::WaitFor([&] { return Ended(program); });
        EXPECT_TRUE(ended) << "the program " << program << " outlived its host";
        if (!ended) kill(-std::stoi(program), SIGKILL);
    }
}

// Runs the program on a loop on this thread: Start returns at once, the loop waits for the
// program and calls back once with its outcome.
TEST(PatchProgram, ARunOnTheLoopCallsBackOnceWithItsOutcome) {
    TempDir dir;
    const struct {
        const char* name;
        std::string body;
        PatchProgram::Outcome outcome;
        const char* logged;
    } cases[] = {
        {"status 0", "echo done", PatchProgram::Outcome::Patched, ": done"},
        {"status 3", "exit 3", PatchProgram::Outcome::Failed, "with exit status 3"},
        {"output closed, still running", "exec >/dev/null 2>&1\nsleep 0.3\nexit 0",
         PatchProgram::Outcome::Patched, ""},
        {"past the limit", "exec sleep 600", PatchProgram::Outcome::Failed, "ran longer than 1.0"},
    };
    OrvexTest::PatchTimeLimit limit(std::chrono::seconds(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stub = WriteStub(dir, "stub", c.body);
        SelectPoll poll;
        LoopRun run;
        run.poll = &poll;
        PatchProgram program;
        PatchProgram::Outcome refused = PatchProgram::Outcome::Patched;
        CapturedLog log(3);
        ASSERT_TRUE(program.Start(&poll, stub, "s", "p", "t", &LoopRun::Done, &run, refused));
        EXPECT_TRUE(program.IsRunning());
        EXPECT_EQ(0, run.calls) << "Start returned before the program ended";
        poll.EventLoop();
        EXPECT_EQ(1, run.calls);
        EXPECT_EQ(c.outcome, run.outcome);
        EXPECT_EQ(std::this_thread::get_id(), run.thread);
        EXPECT_FALSE(program.IsRunning());
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
}

// StopAll takes a run on a loop off the loop and ends its process group; it never calls back.
TEST(PatchProgram, StopAllEndsARunOnTheLoopWithoutACallback) {
    TempDir dir;
    std::string stub =
        WriteStub(dir, "slow", "sleep 600 &\necho $! > \"" + dir.File("child") + "\"\nwait");
    SelectPoll poll;
    LoopRun run;
    run.poll = &poll;
    PatchProgram program;
    PatchProgram::Outcome refused = PatchProgram::Outcome::Patched;
    ASSERT_TRUE(program.Start(&poll, stub, "s", "p", "t", &LoopRun::Done, &run, refused));
    ASSERT_TRUE(OrvexTest::WaitFor([&] { return !Lines(ReadFile(dir.File("child"))).empty(); }));
    PatchProgram::StopAll();
    EXPECT_FALSE(program.IsRunning());
    const std::string child = Lines(ReadFile(dir.File("child")))[0];
    EXPECT_TRUE(OrvexTest::WaitFor([&] { return Ended(child); })) << "sleep " << child;
    // A loop pass with nothing of the run left in it.
    int timer = poll.CreateTimer(
        50, [](void* arg, int) { static_cast<SelectPoll*>(arg)->Exit(); }, &poll, true);
    poll.EventLoop();
    poll.DestroyTimer(timer);
    EXPECT_EQ(0, run.calls);
    EXPECT_FALSE(program.Start(&poll, stub, "s", "p", "t", &LoopRun::Done, &run, refused));
    EXPECT_EQ(PatchProgram::Outcome::Stopped, refused);
    PatchProgram::AllowRuns();
}

}  // namespace
}  // namespace Orvex
