// The hand-off to a poller once the tunnel stands, against a recording poll; the tunnel's requests
// and the proxy's replies are tested in ProxyTunnelTest.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Configuration.h"
#include "net/TCPConnection.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"
#include "tests/support/RecordingPoll.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/WaitFor.h"

using Orvex::PollWrite;
using Orvex::TCPConnection;
using OrvexTest::kWaitMs;
using OrvexTest::RecordingHandler;
using OrvexTest::ScriptedPeer;
using Script = OrvexTest::ScriptedPeer::Script;

namespace {

// The target is never contacted directly: the scripted peer plays the proxy.
constexpr uint16_t kTargetPort = 8443;
const std::string kConnect =
    "CONNECT localhost:8443 HTTP/1.1\r\nHost: localhost:8443\r\nProxy-Connection: keep-alive\r\n";
const std::string kEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

class ProxyTest : public OrvexTest::NetTest {
  protected:
    bool UsesTls() const override { return true; }
    // Routes connections through a proxy at 127.0.0.1:port.
    static void UseProxy(uint16_t port) {
        Orvex::ConfigData data = OrvexTest::NetConfig(true);
        data.EnableProxy = 1;
        data.ProxyHost = "127.0.0.1";
        data.ProxyPort = port;
        Orvex::Configuration::Instance().SetConfigParams(data);
    }
};

TEST_F(ProxyTest, PollerModeTunnelsAfterTheConnect) {
    ScriptedPeer proxy(Script().Expect(kConnect + "\r\n").Send(kEstablished).Expect("req"));
    UseProxy(proxy.port());
    OrvexTest::RecordingPoll poll;
    TCPConnection::SetPoll(&poll);
    TCPConnection connection;
    RecordingHandler handler;
    handler.onWrite = [&] { return connection.Write("req", 3) == 3; };
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("localhost", kTargetPort, false));
    int fd = poll.OnlyMonitored(PollWrite);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    // The CONNECT exchange never waits: its reply is read each time the socket is readable.
    EXPECT_TRUE(OrvexTest::WaitFor([&] {
        poll.Fire(fd, Orvex::PollRead);
        return !handler.calls.empty();
    }));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite"}));
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
}

}  // namespace
