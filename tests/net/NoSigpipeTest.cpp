// A TLS peer that goes away at once must never kill the host with SIGPIPE, whatever the host
// does with that signal: each case runs in a child process (a death test) that leaves SIGPIPE
// at its default disposition, unblocked, so a single write raising it ends the child.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/TCPConnection.h"
#include "tests/net/NetFixture.h"
#include "tests/support/ScriptedPeer.h"

using Orvex::TCPConnection;
using OrvexTest::kWaitMs;
using OrvexTest::ScriptedPeer;
using Script = OrvexTest::ScriptedPeer::Script;

namespace {

constexpr int kThreads = 4;
// The reset now and then comes before the peer's end of stream and then raises no broken pipe;
// a few rounds make sure one of them does.
constexpr int kRounds = 4;
constexpr int kSurvived = 0;
constexpr int kWritesDidNotFail = 3;
constexpr size_t kRecordBytes = 512;

enum class Drive { Sync, Threaded, Event };

void PrintTo(Drive drive, std::ostream* out) {
    *out << (drive == Drive::Sync ? "Sync" : drive == Drive::Threaded ? "Threaded" : "Event");
}

// Closes each connection right after the handshake. The client's next record then meets a
// closed socket and draws a reset; the one after meets a broken pipe.
Script Vanishing(int connections) {
    Script script;
    for (int i = 0; i < connections; ++i) {
        if (i > 0) script.AcceptNext();
        script.Close();
    }
    return script;
}

void DefaultSigpipe() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

// The first write makes the handshake; once peerGone returned, writes go on until one fails,
// as one must. False when none did within the bound.
bool WritesFail(TCPConnection& connection, const std::function<void()>& peerGone) {
    const std::string record(kRecordBytes, 'r');
    if (connection.Write(record.data(), record.size()) < 0) return true;
    peerGone();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (connection.Write(record.data(), record.size()) < 0) return true;
    }
    return false;
}

bool BlockingWritesFail(uint16_t port, const std::function<void()>& peerGone) {
    TCPConnection connection(true);
    if (!connection.Open("localhost", port, false)) return false;
    return WritesFail(connection, peerGone);
}

// The connection made in a SelectPoll loop, the writes from the handler's OnWrite.
bool EventWritesFail(uint16_t port, const std::function<void()>& peerGone) {
    Orvex::SelectPoll loop;
    TCPConnection connection(true);
    OrvexTest::RecordingHandler handler;
    bool failed = false;
    handler.onWrite = [&] {
        failed = WritesFail(connection, peerGone);
        loop.Exit();
        return !failed;
    };
    handler.onError = [&] { loop.Exit(); };
    connection.SetEventHandler(&handler);
    TCPConnection::SetPoll(&loop);
    int guard = loop.CreateTimer(
        kWaitMs, [](void* arg, int) { static_cast<Orvex::SelectPoll*>(arg)->Exit(); }, &loop, true);
    if (connection.Open("localhost", port, false)) loop.EventLoop();
    loop.DestroyTimer(guard);
    connection.Close();
    TCPConnection::SetPoll(nullptr);
    connection.SetEventHandler(nullptr);
    return failed;
}

// True when every client's writes failed.
bool RunRound(Drive drive, uint16_t port, const std::function<void()>& peerGone) {
    bool failed = false;
    switch (drive) {
        case Drive::Sync:
            failed = BlockingWritesFail(port, peerGone);
            break;
        case Drive::Threaded: {
            std::vector<int> results(kThreads, 0);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back(
                    [&, i] { results[i] = BlockingWritesFail(port, peerGone) ? 1 : 0; });
            }
            for (std::thread& thread : threads) thread.join();
            failed = results == std::vector<int>(kThreads, 1);
            break;
        }
        case Drive::Event:
            failed = EventWritesFail(port, peerGone);
            break;
    }
    return failed;
}

// Runs in the child; the exit code says how the client fared.
int RunAgainstVanishingPeer(Drive drive) {
    DefaultSigpipe();
    Orvex::Configuration::Instance().SetConfigParams(OrvexTest::NetConfig(true));
    const int clients = drive == Drive::Threaded ? kThreads : 1;
    ScriptedPeer::Options tls;
    tls.tls = true;
    bool failed = true;
    for (int round = 0; round < kRounds && failed; ++round) {
        ScriptedPeer peer(Vanishing(clients), tls);
        // Every client's connection served and closed.
        auto peerGone = [&] { peer.WaitForScriptRuns(1, kWaitMs); };
        failed = RunRound(drive, peer.port(), peerGone);
    }
    return failed ? kSurvived : kWritesDidNotFail;
}

class NoSigpipeTest : public OrvexTest::NetTest, public ::testing::WithParamInterface<Drive> {
  protected:
    bool UsesTls() const override { return true; }
};

TEST_P(NoSigpipeTest, VanishingPeerLeavesTheHostAlive) {
    // Forked, not run again from the start: the child needs nothing of the parent but the case.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(std::_Exit(RunAgainstVanishingPeer(GetParam())),
                ::testing::ExitedWithCode(kSurvived), "");
}

INSTANTIATE_TEST_SUITE_P(Drives, NoSigpipeTest,
                         ::testing::Values(Drive::Sync, Drive::Threaded, Drive::Event),
                         [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
