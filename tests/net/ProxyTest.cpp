#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Configuration.h"
#include "net/TCPConnection.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/RecordingPoll.h"
#include "tests/support/ScriptedPeer.h"

using Orvex::PollWrite;
using Orvex::TCPConnection;
using OrvexTest::CapturedLog;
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
    static void UseProxy(uint16_t port, const std::string& host = "127.0.0.1",
                         const std::string& user = "", const std::string& password = "") {
        Orvex::ConfigData data = OrvexTest::NetConfig(true);
        data.EnableProxy = 1;
        data.ProxyHost = host;
        data.ProxyPort = port;
        data.ProxyUsername = user;
        data.ProxyPassword = password;
        Orvex::Configuration::Instance().SetConfigParams(data);
    }
};

TEST_F(ProxyTest, TunnelCarriesTheConnectionsBytes) {
    ScriptedPeer proxy(
        Script().Expect(kConnect + "\r\n").Send(kEstablished).Expect("hello").Send("world"));
    UseProxy(proxy.port());
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("localhost", kTargetPort, false));
    ASSERT_EQ(connection.Write("hello", 5), 5);
    char reply[5];
    ASSERT_EQ(connection.ReadN(reply, 5), 5);
    EXPECT_EQ(std::string(reply, 5), "world");
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
}

TEST_F(ProxyTest, TlsRunsEndToEndThroughTheTunnel) {
    ScriptedPeer proxy(Script()
                           .Expect(kConnect + "\r\n")
                           .Send(kEstablished)
                           .StartTls()
                           .Expect("secret")
                           .Send("ok"));
    UseProxy(proxy.port());
    TCPConnection connection(true);
    ASSERT_TRUE(connection.Open("localhost", kTargetPort, false));
    ASSERT_EQ(connection.Write("secret", 6), 6);
    char reply[2];
    ASSERT_EQ(connection.ReadN(reply, 2), 2);
    EXPECT_EQ(std::string(reply, 2), "ok");
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
}

struct CredentialCase {
    const char* name;
    const char* user;
    const char* password;
    std::string authorization;  // the expected line, empty when none is sent
};

class ProxyCredentialTest : public ProxyTest,
                            public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(ProxyCredentialTest, AuthorizationOnlyWithUserAndPassword) {
    const CredentialCase& c = GetParam();
    ScriptedPeer proxy(Script().Expect(kConnect + c.authorization + "\r\n").Send(kEstablished));
    UseProxy(proxy.port(), "127.0.0.1", c.user, c.password);
    TCPConnection connection;
    EXPECT_TRUE(connection.Open("localhost", kTargetPort, false));
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, ProxyCredentialTest,
    ::testing::Values(CredentialCase{"UserAndPassword", "user", "pass",
                                     "Proxy-Authorization: basic dXNlcjpwYXNz\r\n"},
                      CredentialCase{"UserWithoutPassword", "user", "", ""},
                      CredentialCase{"Neither", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTest, RefusalReadsTheBodyAndFails) {
    ScriptedPeer proxy(Script()
                           .ReadUntil()
                           .Send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: "
                                 "20\r\n\r\n01234567890123456789")
                           .ReadToEof());
    UseProxy(proxy.port());
    CapturedLog log(5);
    TCPConnection connection;
    RecordingHandler handler;
    connection.SetEventHandler(&handler);
    EXPECT_FALSE(connection.Open("localhost", kTargetPort, false));
    EXPECT_TRUE(log.Contains("Proxy Response: 01234567890123456789"));
    EXPECT_TRUE(log.Contains("Proxy server returned HTTP 407 response to CONNECT"));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnError"}));
    EXPECT_EQ(Failures(), 1u);
    EXPECT_FALSE(connection.IsOpen());
}

TEST_F(ProxyTest, LengthWithoutBlankIsNoBody) {
    // Had the 12 bytes been taken as a body, the tunnel would have lost "hello".
    ScriptedPeer proxy(Script()
                           .ReadUntil()
                           .Send("HTTP/1.1 200 OK\r\nContent-Length:12\r\n\r\n")
                           .Expect("hello-tunnel"));
    UseProxy(proxy.port());
    CapturedLog log;
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("localhost", kTargetPort, false));
    ASSERT_EQ(connection.Write("hello-tunnel", 12), 12);
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
}

TEST_F(ProxyTest, ProxyClosingBeforeItsReplyFails) {
    ScriptedPeer proxy(Script().ReadUntil().Close());
    UseProxy(proxy.port());
    CapturedLog log;
    TCPConnection connection;
    EXPECT_FALSE(connection.Open("localhost", kTargetPort, false));
    EXPECT_TRUE(log.Contains("Error reading proxy response: "));
    EXPECT_EQ(Failures(), 1u);
}

TEST_F(ProxyTest, EmptyProxyHostConnectsDirectly) {
    ScriptedPeer target(Script().Expect("direct"));
    UseProxy(3128, "");
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", target.port(), false));
    ASSERT_EQ(connection.Write("direct", 6), 6);
    ASSERT_TRUE(target.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(target.Errors().empty()) << target.Errors()[0];
}

TEST_F(ProxyTest, UnresolvableTargetNeverReachesTheProxy) {
    ScriptedPeer proxy(Script().ReadToEof());
    UseProxy(proxy.port());
    CapturedLog log;
    TCPConnection connection;
    EXPECT_FALSE(connection.Open("no-such-host.invalid", kTargetPort, false));
    EXPECT_TRUE(log.Contains("Cannot resolve host no-such-host.invalid"));
    EXPECT_EQ(proxy.Connections(), 0);
}

TEST_F(ProxyTest, UnresolvableProxyIsCountedOnce) {
    UseProxy(3128, "no-such-proxy.invalid");
    CapturedLog log;
    TCPConnection connection;
    EXPECT_FALSE(connection.Open("localhost", kTargetPort, false));
    EXPECT_TRUE(log.Contains("Cannot resolve host no-such-proxy.invalid"));
    EXPECT_EQ(Failures(), 1u);
}

TEST_F(ProxyTest, OverlongCredentialsAreNeverSent) {
    ScriptedPeer proxy(Script().ReadToEof());
    UseProxy(proxy.port(), "127.0.0.1", std::string(1000, 'u'), std::string(600, 'p'));
    CapturedLog log;
    TCPConnection connection;
    EXPECT_FALSE(connection.Open("localhost", kTargetPort, false));
    EXPECT_TRUE(log.Contains("Proxy credentials for 127.0.0.1 are 1601 bytes long"));
    // Refused before connecting: the proxy never sees a cut or partial request.
    EXPECT_EQ(proxy.Connections(), 0);
}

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
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite"}));
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
}

}  // namespace
