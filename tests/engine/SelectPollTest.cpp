#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orvex/Poll.h"
#include "tests/support/CapturedLog.h"

using Orvex::PollRead;
using Orvex::PollWrite;
using Orvex::SelectPoll;

namespace {

// Bounds every loop of these tests: a fault shows as a failure, never as a hang.
constexpr int kGuardMs = 10000;

// A pipe whose read end is readable once filled.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    int readEnd() const { return fds[0]; }
    void Fill() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
};

// Runs the loop, failing the test when the guard timer had to stop it.
struct Loop {
    SelectPoll poll;
    bool guardFired = false;
    void Run() {
        int guard = poll.CreateTimer(
            kGuardMs,
            [](void* arg, int) {
                Loop* self = static_cast<Loop*>(arg);
                self->guardFired = true;
                self->poll.Exit();
            },
            this, true);
        ASSERT_NE(guard, 0);
        poll.EventLoop();
        poll.DestroyTimer(guard);
        EXPECT_FALSE(guardFired) << "the loop ran into its guard time";
    }
};

// Collects what callbacks saw, and stops the loop after a count.
struct Recorder {
    Loop* loop = nullptr;
    std::vector<std::string> seen;
    size_t stopAfter = 1;
    void Note(const std::string& what) {
        seen.push_back(what);
        if (seen.size() >= stopAfter) loop->poll.Exit();
    }
};

struct Tagged {
    Recorder* recorder;
    std::string tag;
};

void NoteTagged(void* arg, int value) {
    Tagged* tagged = static_cast<Tagged*>(arg);
    tagged->recorder->Note(tagged->tag + ":" + std::to_string(value));
}

}  // namespace

TEST(SelectPollTest, PeriodicTimerFiresWithItsIdUntilDestroyed) {
    Loop loop;
    struct State {
        Loop* loop;
        int id = 0;
        int fired = 0;
        bool wrongId = false;
    } state{&loop};
    state.id = loop.poll.CreateTimer(
        5,
        [](void* arg, int id) {
            State* s = static_cast<State*>(arg);
            if (id != s->id) s->wrongId = true;
            if (++s->fired == 3) {
                s->loop->poll.DestroyTimer(id);
                // A later one-shot ends the loop, leaving time for a destroyed timer to misfire.
                s->loop->poll.CreateTimer(
                    50, [](void* a, int) { static_cast<Loop*>(a)->poll.Exit(); }, s->loop, false);
            }
        },
        &state, true);
    ASSERT_NE(state.id, 0);
    loop.Run();
    EXPECT_EQ(state.fired, 3);
    EXPECT_FALSE(state.wrongId);
    EXPECT_EQ(fcntl(state.id, F_GETFD), -1) << "DestroyTimer closes the descriptor";
}

TEST(SelectPollTest, OneShotTimerReturnsZeroAndFiresOnceWithZero) {
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    recorder.stopAfter = 1;
    Tagged once{&recorder, "once"};
    EXPECT_EQ(loop.poll.CreateTimer(100, NoteTagged, &once, false), 0);
    loop.Run();
    // A second run sees it no more: only the new one-shot fires.
    Tagged after{&recorder, "after"};
    loop.poll.CreateTimer(150, NoteTagged, &after, false);
    recorder.stopAfter = 2;
    loop.Run();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"once:0", "after:0"}));
}

TEST(SelectPollTest, NoTimerForZeroIntervalOrNullCallback) {
    SelectPoll poll;
    int dummy = 0;
    EXPECT_EQ(poll.CreateTimer(
                  0, [](void*, int) {}, &dummy, true),
              0);
    EXPECT_EQ(poll.CreateTimer(5, nullptr, &dummy, true), 0);
}

TEST(SelectPollTest, DuplicateMonitorKeepsFirstCallbackUntilRemoved) {
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    Pipe p;
    p.Fill();
    Tagged first{&recorder, "first"};
    Tagged second{&recorder, "second"};
    loop.poll.Monitor(p.readEnd(), PollRead, NoteTagged, &first);
    loop.poll.Monitor(p.readEnd(), PollRead, NoteTagged, &second);
    loop.Run();
    loop.poll.Remove(p.readEnd(), PollRead);
    loop.poll.Monitor(p.readEnd(), PollRead, NoteTagged, &second);
    recorder.stopAfter = 2;
    loop.Run();
    std::string fd = std::to_string(p.readEnd());
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"first:" + fd, "second:" + fd}));
}

TEST(SelectPollTest, WriteCallbackRunsBeforeReadCallbackOfTheSameDescriptor) {
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    recorder.stopAfter = 2;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    Tagged reader{&recorder, "read"};
    Tagged writer{&recorder, "write"};
    // Registered read first, so only the dispatch order can put the write first.
    loop.poll.Monitor(pair[0], PollRead, NoteTagged, &reader);
    loop.poll.Monitor(pair[0], PollWrite, NoteTagged, &writer);
    loop.Run();
    std::string fd = std::to_string(pair[0]);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"write:" + fd, "read:" + fd}));
    close(pair[0]);
    close(pair[1]);
}

TEST(SelectPollTest, CallbacksThatRemoveRegistrationsPreventTheirCalls) {
    Loop loop;
    Pipe low;
    Pipe high;
    low.Fill();
    high.Fill();
    struct State {
        Loop* loop;
        int lowFd, highFd;
        int lowCalls = 0, highCalls = 0, passes = 0;
    } state{&loop, low.readEnd(), high.readEnd()};
    ASSERT_LT(state.lowFd, state.highFd);
    // The lower descriptor runs first, removes itself and the higher one (ready in the same
    // pass); a periodic timer ends the loop after a few more passes.
    loop.poll.Monitor(
        state.lowFd, PollRead,
        [](void* arg, int fd) {
            State* s = static_cast<State*>(arg);
            ++s->lowCalls;
            s->loop->poll.Remove(fd, PollRead);
            s->loop->poll.Remove(s->highFd, PollRead);
        },
        &state);
    loop.poll.Monitor(
        state.highFd, PollRead, [](void* arg, int) { ++static_cast<State*>(arg)->highCalls; },
        &state);
    int timer = loop.poll.CreateTimer(
        5,
        [](void* arg, int) {
            State* s = static_cast<State*>(arg);
            if (++s->passes == 3) s->loop->poll.Exit();
        },
        &state, true);
    loop.Run();
    loop.poll.DestroyTimer(timer);
    EXPECT_EQ(state.lowCalls, 1);
    EXPECT_EQ(state.highCalls, 0);
}

TEST(SelectPollTest, RegistrationAddedDuringAPassWaitsForTheNextPass) {
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    recorder.stopAfter = 3;
    Pipe low;
    Pipe high;
    low.Fill();
    high.Fill();
    struct State {
        Recorder* recorder;
        SelectPoll* poll;
        int highFd;
        Tagged highTag;
    } state{&recorder, &loop.poll, high.readEnd(), Tagged{&recorder, "high"}};
    loop.poll.Monitor(
        low.readEnd(), PollRead,
        [](void* arg, int) {
            State* s = static_cast<State*>(arg);
            s->poll->Monitor(s->highFd, PollRead, NoteTagged, &s->highTag);
            s->recorder->Note("low");
        },
        &state);
    loop.Run();
    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{"low", "low", "high:" + std::to_string(high.readEnd())}));
}

TEST(SelectPollTest, DescriptorZeroIsWatchedAndTimersMoveOffIt) {
    int savedStdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(savedStdin, 0);
    {
        Loop loop;
        Recorder recorder;
        recorder.loop = &loop;
        Pipe p;
        p.Fill();
        ASSERT_EQ(dup2(p.readEnd(), 0), 0);
        Tagged zero{&recorder, "zero"};
        loop.poll.Monitor(0, PollRead, NoteTagged, &zero);
        loop.Run();
        loop.poll.Remove(0, PollRead);
        EXPECT_EQ(recorder.seen, (std::vector<std::string>{"zero:0"}));

        // With descriptor 0 free, a periodic timer must still get a usable, non-zero id.
        close(0);
        Tagged tick{&recorder, "tick"};
        int id = loop.poll.CreateTimer(5, NoteTagged, &tick, true);
        EXPECT_GT(id, 0);
        recorder.stopAfter = 2;
        loop.Run();
        loop.poll.DestroyTimer(id);
        EXPECT_EQ(recorder.seen.back(), "tick:" + std::to_string(id));
    }
    dup2(savedStdin, 0);
    close(savedStdin);
}

TEST(SelectPollTest, DescriptorBeyondTheSelectSetIsRefusedWithALogLine) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int big = FD_SETSIZE + 10;
    if (limit.rlim_cur <= static_cast<rlim_t>(big)) {
        rlimit raised = limit;
        raised.rlim_cur = big + 1;
        if (raised.rlim_max < raised.rlim_cur || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot open descriptor " << big << " (RLIMIT_NOFILE)";
    }
    Pipe p;
    p.Fill();
    ASSERT_EQ(dup2(p.readEnd(), big), big);
    OrvexTest::CapturedLog log(1);
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    Tagged tag{&recorder, "big"};
    loop.poll.Monitor(big, PollRead, NoteTagged, &tag);
    EXPECT_TRUE(log.Contains("does not fit select"));
    Tagged tick{&recorder, "tick"};
    loop.poll.CreateTimer(20, NoteTagged, &tick, false);
    loop.Run();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"tick:0"}));
    close(big);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(SelectPollTest, ThreadedExitFromAnotherThreadEndsAnIdleLoop) {
    SelectPoll poll;
    std::atomic<bool> returned(false);
    // Exit is repeated until the loop returns, from before EventLoop starts to while it waits.
    std::thread stopper([&] {
        for (int i = 0; i < kGuardMs && !returned; ++i) {
            poll.Exit();
            usleep(1000);
        }
    });
    poll.EventLoop();
    returned = true;
    stopper.join();
    SUCCEED();
}

// An Exit made while no loop runs ends the next loop after one pass, which still serves what is
// ready then; the loop after that runs until its own Exit.
TEST(SelectPollTest, ExitBeforeTheLoopEndsTheNextLoopAfterOnePass) {
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    recorder.stopAfter = 100;
    Pipe p;
    p.Fill();
    Tagged tag{&recorder, "ready"};
    loop.poll.Monitor(p.readEnd(), PollRead, NoteTagged, &tag);
    loop.poll.Exit();
    loop.poll.Exit();  // twice is still one pending Exit
    loop.Run();
    const std::string ready = "ready:" + std::to_string(p.readEnd());
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{ready}));
    // Nothing is left pending: this loop ends by its callback's Exit, after three passes.
    recorder.stopAfter = 4;
    loop.Run();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>(4, ready)));
}

// A loop started on one thread while another calls Exit once: whichever comes first, the loop
// ends, every time.
TEST(SelectPollTest, ThreadedExitRacingTheLoopStartIsNeverLost) {
    for (int round = 0; round < 200; ++round) {
        SelectPoll poll;
        std::atomic<bool> returned(false);
        std::thread looper([&] {
            poll.EventLoop();
            returned = true;
        });
        poll.Exit();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (!returned && std::chrono::steady_clock::now() < deadline) usleep(100);
        const bool ended = returned;
        // A lost Exit would leave the thread in EventLoop; a second Exit lets the test go on.
        if (!ended) poll.Exit();
        looper.join();
        ASSERT_TRUE(ended) << "round " << round << ": the Exit was lost";
    }
}

TEST(SelectPollTest, ThreadedRegistrationFromAnotherThreadTakesEffect) {
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    Pipe p;
    p.Fill();
    Tagged tag{&recorder, "late"};
    std::atomic<bool> started(false);
    int starter = loop.poll.CreateTimer(
        1, [](void* arg, int) { *static_cast<std::atomic<bool>*>(arg) = true; }, &started, false);
    EXPECT_EQ(starter, 0);
    std::thread registrar([&] {
        while (!started) usleep(1000);
        loop.poll.Monitor(p.readEnd(), PollRead, NoteTagged, &tag);
    });
    loop.Run();
    registrar.join();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"late:" + std::to_string(p.readEnd())}));
}

TEST(SelectPollTest, DescriptorsAreCloseOnExec) {
    SelectPoll poll;
    int id = poll.CreateTimer(
        1000, [](void*, int) {}, nullptr, true);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(fcntl(id, F_GETFD) & FD_CLOEXEC);
    poll.DestroyTimer(id);
}

TEST(SelectPollTest, DescriptorClosedWhileRegisteredIsDroppedAndTheLoopGoesOn) {
    OrvexTest::CapturedLog log(1);
    Loop loop;
    Recorder recorder;
    recorder.loop = &loop;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Far from the lowest free descriptor, so that no timer of this test reuses it.
    int high = fcntl(fds[0], F_DUPFD_CLOEXEC, 200);
    ASSERT_GE(high, 200);
    Tagged gone{&recorder, "gone"};
    loop.poll.Monitor(high, PollRead, NoteTagged, &gone);
    close(high);
    close(fds[0]);
    close(fds[1]);
    Tagged tick{&recorder, "tick"};
    loop.poll.CreateTimer(20, NoteTagged, &tick, false);
    loop.Run();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"tick:0"}));
    EXPECT_TRUE(log.Contains("SelectPoll: dropping closed descriptor"));
    EXPECT_FALSE(log.Contains("Error in select"));
}
