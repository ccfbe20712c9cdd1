// A connection's set-up under the host's poller against peers that stall or trickle: a proxy
// that never answers CONNECT or sends endless header lines, a TLS server silent after the
// ClientHello or trickling its reply. The loop never waits (a heartbeat timer on it measures
// the longest gap) and the connection fails once, within "RcvTimeout" of its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "net/TCPConnection.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"
#include "tests/net/ProxyTestSupport.h"
#include "tests/support/ScriptedPeer.h"

namespace OrvexTest {
namespace {

using Clock = std::chrono::steady_clock;
using Script = ScriptedPeer::Script;

constexpr int kHeartbeatMs = 20;
// Generous bounds for a loaded machine: "RcvTimeout" is 1 s here.
constexpr int64_t kMaxStallMs = 500;
constexpr int64_t kMaxFailureMs = 4000;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct StallCase {
    const char* name;
    bool proxy;  // the peer is the proxy (plain target); else a TLS server (direct)
    Script script;
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

Script EndlessHeaderLines() {
    Script script = Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < 100; ++i) script.Send("X-More: yes\r\n").Pause(100);
    return script;
}

Script TricklingTlsRecord() {
    // A handshake record that announces 16,000 bytes and brings them one at a time.
    Script script = Script().Read(5).Send(std::string("\x16\x03\x03\x3e\x80", 5));
    for (int i = 0; i < 100; ++i) script.Send("x").Pause(100);
    return script;
}

class SetupStallTest : public NetTest, public ::testing::WithParamInterface<StallCase> {
  protected:
    bool UsesTls() const override { return true; }
};

TEST_P(SetupStallTest, LoopNeverWaitsAndTheConnectionFailsOnce) {
    const StallCase& c = GetParam();
    ScriptedPeer peer(c.script);
    Orvex::ConfigData data = NetConfig(true, kShortTimeoutSeconds);
    if (c.proxy) {
        ProxySettings proxy;
        proxy.port = peer.port();
        UseProxy(proxy, data);
    } else {
        Orvex::Configuration::Instance().SetConfigParams(data);
    }
    Orvex::SelectPoll loop;
    Orvex::TCPConnection::SetPoll(&loop);
    Orvex::TCPConnection connection(!c.proxy);
    RecordingHandler handler;
    handler.onWrite = [&] {
        loop.Exit();
        return true;
    };
    handler.onError = [&] { loop.Exit(); };
    connection.SetEventHandler(&handler);
    struct Beat {
        Clock::time_point last = Clock::now();
        int64_t longest = 0;
    } beat;
    int heartbeat = loop.CreateTimer(
        kHeartbeatMs,
        [](void* arg, int) {
            Beat* b = static_cast<Beat*>(arg);
            b->longest = std::max(b->longest, MsSince(b->last));
            b->last = Clock::now();
        },
        &beat, true);
    int guard = loop.CreateTimer(
        kWaitMs, [](void* arg, int) { static_cast<Orvex::SelectPoll*>(arg)->Exit(); }, &loop, true);
    const Clock::time_point start = Clock::now();
    const uint16_t port = c.proxy ? 4242 : peer.port();
    if (connection.Open("localhost", port, false) && handler.calls.empty()) loop.EventLoop();
    const int64_t elapsed = MsSince(start);
    loop.DestroyTimer(guard);
    loop.DestroyTimer(heartbeat);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnError"}));
    EXPECT_LE(elapsed, kMaxFailureMs);
    EXPECT_LT(beat.longest, kMaxStallMs);
    EXPECT_FALSE(connection.IsOpen());
    connection.SetEventHandler(nullptr);
    Orvex::TCPConnection::SetPoll(nullptr);
    Orvex::ProgressWatch::ReleaseTimer();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SetupStallTest,
    ::testing::Values(StallCase{"SilentProxy", true, Script().ReadUntil("\r\n\r\n").Pause(8000)},
                      StallCase{"ProxyWithEndlessHeaderLines", true, EndlessHeaderLines()},
                      StallCase{"TlsSilentAfterClientHello", false, Script().Read(5).Pause(8000)},
                      StallCase{"TlsTricklingItsReply", false, TricklingTlsRecord()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace OrvexTest
