// The proxy tunnel against a scripted peer playing the proxy, well-behaved or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ProxyReply.h"
#include "net/TCPConnection.h"
#include "tests/net/NetFixture.h"
#include "tests/net/ProxyTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScriptedPeer.h"

using Orvex::TCPConnection;
using OrvexTest::Base64;
using OrvexTest::CapturedLog;
using OrvexTest::ConnectRequest;
using OrvexTest::ExchangeResult;
using OrvexTest::kPatientTimeoutSeconds;
using OrvexTest::kShortTimeoutSeconds;
using OrvexTest::kWaitMs;
using OrvexTest::Mode;
using OrvexTest::NetConfig;
using OrvexTest::PingThrough;
using OrvexTest::ProxySettings;
using OrvexTest::ScriptedPeer;
using OrvexTest::UseProxy;
using Script = OrvexTest::ScriptedPeer::Script;

namespace {

// The tunnel's target: a name the device resolves, on a port where nothing needs to listen,
// since the scripted proxy never connects anywhere.
const char kTarget[] = "localhost";
constexpr uint16_t kTargetPort = 4242;

const std::vector<std::string> kOnWrite = {"OnWrite"};
const std::vector<std::string> kOnError = {"OnError"};

class ProxyTunnelTest : public OrvexTest::NetTest {
  protected:
    // For a proxy whose script expects "direct" on its first connection: connects to it with the
    // proxy off and sends that. Connections are accepted in order, so a connect that reached the
    // proxy before would show as a mismatch.
    static void ExpectFirstConnectionIsDirect(const ScriptedPeer& proxy) {
        ProxySettings off;
        off.enabled = false;
        UseProxy(off);
        TCPConnection direct;
        ASSERT_TRUE(direct.Open("127.0.0.1", proxy.port(), false));
        ASSERT_EQ(direct.Write("direct", 6), 6);
        ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
        EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
        EXPECT_EQ(proxy.Connections(), 1);
    }

    static void ProxyAt(const ScriptedPeer& peer, const std::string& user = "",
                        const std::string& password = "",
                        uint16_t timeoutSeconds = kPatientTimeoutSeconds) {
        ProxySettings proxy;
        proxy.port = peer.port();
        proxy.user = user;
        proxy.password = password;
        UseProxy(proxy, NetConfig(true, timeoutSeconds));
    }
};

struct RequestCase {
    const char* name;
    std::string user;
    std::string password;
    std::string authorization;  // the line expected in the request, empty for none
};

void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyRequestTest : public ProxyTunnelTest,
                         public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ProxyRequestTest, ConnectRequestIsExactToTheByte) {
    const RequestCase& c = GetParam();
    ScriptedPeer peer(Script()
                          .Expect(ConnectRequest(kTarget, kTargetPort, c.authorization))
                          .Send("HTTP/1.1 200 Connection established\r\n\r\n")
                          .Expect("ping")
                          .Send("pong"));
    ProxyAt(peer, c.user, c.password);
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, kTarget, kTargetPort, Mode::Blocking);
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.reply, "pong");
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0] << "\n" << peer.Received(0);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, ProxyRequestTest,
    ::testing::Values(RequestCase{"None", "", "", ""},
                      RequestCase{"UserAndPassword", "user", "pass",
                                  "Proxy-Authorization: basic dXNlcjpwYXNz\r\n"},
                      // A colon in the password is carried as it is; only the first one separates.
                      RequestCase{"ColonInPassword", "a", "b:c",
                                  "Proxy-Authorization: basic YTpiOmM=\r\n"},
                      RequestCase{"UserWithoutPassword", "user", "", ""},
                      RequestCase{"PasswordWithoutUser", "", "pass", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// How a proxy answers the CONNECT request, and what the connection must make of it.
struct ReplyCase {
    const char* name;
    Script proxy;  // the whole script of the proxy
    bool tunnel;   // the tunnel stands and carries ping/pong
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
    // Short only where the case is about the time-out.
    uint16_t timeoutSeconds = kPatientTimeoutSeconds;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

// A proxy that reads the request up to its empty line.
Script Proxy() {
    return Script().ReadUntil("\r\n\r\n");
}

const char kBody20[] = "Access denied here!\n";  // 20 bytes

std::vector<ReplyCase> ReplyCases() {
    return {
        {"Http10200WithEmptyLine",
         Proxy().Send("HTTP/1.0 200 Connection established\r\n\r\n").Expect("ping").Send("pong"),
         true,
         {},
         {"Proxy server returned"}},
        {"HeadersAfterTheStatus",
         Proxy()
             .Send("HTTP/1.1 200 OK\r\nProxy-Agent: test\r\nVia: 1.1 p\r\n\r\n")
             .Expect("ping")
             .Send("pong"),
         true,
         {},
         {}},
        {"Status407WithBody",
         Proxy().Send(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Content-Length: 20\r\n\r\n") +
                      kBody20),
         false,
         // The proxy's line end is shown escaped: its text never starts a log line.
         {"Proxy Response: Access denied here!\\x0a",
          "Proxy server returned HTTP 407 response to CONNECT"},
         {}},
        // A body is read whole, with or without a blank after the colon, so that none of it is
        // taken for the tunnel's first bytes.
        {"ContentLengthWithoutBlank",
         Proxy()
             .Send("HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nHELLO")
             .Expect("ping")
             .Send("pong"),
         true,
         {"Proxy Response: HELLO"},
         {}},
        {"ContentLengthWithBlank",
         Proxy()
             .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHELLO")
             .Expect("ping")
             .Send("pong"),
         true,
         {"Proxy Response: HELLO"},
         {}},
        // Only the first length counts, as in the service's HTTP replies.
        {"SecondContentLengthIgnored",
         Proxy()
             .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 9\r\n\r\nHELLO")
             .Expect("ping")
             .Send("pong"),
         true,
         {"Proxy Response: HELLO"},
         {}},
        // Without a length a 200 reply to CONNECT has no body: what follows is the tunnel's.
        {"NoLengthIsNoBody",
         Proxy().Send("HTTP/1.1 200 OK\r\n\r\npong").Expect("ping"),
         true,
         {},
         {"Proxy Response:"}},
        // A body whose length cannot be known cannot be told from the tunnel: the tunnel fails.
        {"ChunkedBody",
         Proxy().Send(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHELLO\r\n0\r\n\r\n"),
         false,
         {"Error reading proxy response: a 200 reply with Transfer-Encoding: chunked, the length "
          "of its body cannot be known"},
         {"Proxy server returned"}},
        {"ChunkedBodyWithContentLength",
         Proxy().Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ntransfer-encoding:chunked\r\n\r\n"
                      "5\r\nHELLO\r\n0\r\n\r\n"),
         false,
         {"Transfer-Encoding: chunked, the length of its body cannot be known"},
         {}},
        {"ContentLengthNotANumber",
         Proxy().Send("HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nHELLO"),
         false,
         {"Error reading proxy response: Content-Length is not a number: 5x"},
         {}},
        {"NegativeContentLength",
         Proxy().Send("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nHELLO"),
         false,
         {"Content-Length is not a number: -5"},
         {}},
        // A refusal stays a refusal whatever its body: without a known length it is not read.
        {"Status407WithChunkedBody",
         Proxy().Send("HTTP/1.1 407 Proxy Authentication Required\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n5\r\nHELLO\r\n0\r\n\r\n"),
         false,
         {"Proxy server returned HTTP 407 response to CONNECT"},
         {"Proxy Response:"}},
        // A body announced in lower case is still read, not taken for the tunnel's first bytes.
        {"LowerCaseContentLength",
         Proxy()
             .Send("HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nbody")
             .Expect("ping")
             .Send("pong"),
         true,
         {"Proxy Response: body"},
         {}},
        {"EndOfStreamInHeader",
         Proxy().Send("HTTP/1.1 200 Connection est").Close(),
         false,
         {"Error reading proxy response: "},
         {}},
        {"EndOfStreamBeforeEmptyLine",
         Proxy().Send("HTTP/1.1 200 Connection established\r\n").Close(),
         false,
         {"Error reading proxy response: "},
         {}},
        {"ResetInHeader",
         Proxy().Send("HTTP/1.1 2").Reset(),
         false,
         {"Error reading proxy response: Connection reset by peer"},
         {}},
        {"SilentProxyTimesOut",
         Proxy().Pause(3000),
         false,
         {"Error reading proxy response: timed out after "},
         {},
         kShortTimeoutSeconds},
        {"EndOfStreamInBody",
         Proxy()
             .Send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 20\r\n\r\nAccess")
             .Close(),
         false,
         {"Proxy Response: Access", "Unexpected EOF reading proxy content"},
         {"Proxy server returned"}},
        {"NoStatusLine",
         Proxy().Send("Server: odd\r\n\r\n"),
         false,
         {"Proxy server returned HTTP 0 response to CONNECT"},
         {}},
        {"AbsurdStatusNumber",
         Proxy().Send("HTTP/1.1 99999999999999999999999 Odd\r\n\r\n"),
         false,
         {"Proxy server returned HTTP 2147483647 response to CONNECT"},
         {}},
        {"LongHeaderLineInPieces",
         Proxy()
             .Send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(5000, 'x') + "\r\n\r\n")
             .Expect("ping")
             .Send("pong"),
         true,
         {},
         {}},
    };
}

class ProxyReplyTest : public ProxyTunnelTest,
                       public ::testing::WithParamInterface<std::tuple<ReplyCase, Mode>> {};

TEST_P(ProxyReplyTest, ProxyReply) {
    const ReplyCase& c = std::get<0>(GetParam());
    Mode mode = std::get<1>(GetParam());
    CapturedLog log;
    ScriptedPeer peer(c.proxy);
    ProxyAt(peer, "", "", c.timeoutSeconds);
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, kTarget, kTargetPort, mode);
    if (c.tunnel) {
        EXPECT_EQ(result.calls, kOnWrite);
        EXPECT_EQ(result.reply, "pong");
        EXPECT_EQ(Failures(), 0u);
    } else {
        EXPECT_EQ(result.calls, kOnError);
        EXPECT_EQ(Failures(), 1u) << "one failure per refused tunnel";
        EXPECT_FALSE(connection.IsOpen());
    }
    if (mode == Mode::Blocking) {
        EXPECT_EQ(result.opened, c.tunnel);
    }
    for (const std::string& part : c.logged) EXPECT_TRUE(log.Contains(part)) << part;
    for (const std::string& part : c.notLogged) EXPECT_FALSE(log.Contains(part)) << part;
}

INSTANTIATE_TEST_SUITE_P(Replies, ProxyReplyTest,
                         ::testing::Combine(::testing::ValuesIn(ReplyCases()),
                                            ::testing::Values(Mode::Blocking, Mode::Poller)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    OrvexTest::ModeName(std::get<1>(info.param));
                         });

const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";

struct DirectCase {
    const char* name;
    ProxySettings settings;  // pointed at a proxy that must see nothing
};

void PrintTo(const DirectCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyDirectTest : public ProxyTunnelTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(ProxyDirectTest, IncompleteSettingsConnectStraightToTheTarget) {
    ScriptedPeer proxy(Script().ReadToEof());
    ScriptedPeer target(Script().Expect("ping").Send("pong"));
    ProxySettings settings = GetParam().settings;
    if (settings.port == 1) settings.port = proxy.port();
    UseProxy(settings);
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, "127.0.0.1", target.port(), Mode::Blocking);
    EXPECT_EQ(result.reply, "pong");
    ASSERT_TRUE(target.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(target.Errors().empty()) << "no CONNECT line: " << target.Received(0);
    EXPECT_EQ(proxy.Connections(), 0);
}

ProxySettings Settings(bool enabled, const char* host, uint16_t port) {
    ProxySettings settings;
    settings.enabled = enabled;
    settings.host = host;
    settings.port = port;
    settings.user = "user";
    settings.password = "pass";
    return settings;
}

// Port 1 stands for the proxy peer's port.
INSTANTIATE_TEST_SUITE_P(Settings, ProxyDirectTest,
                         ::testing::Values(DirectCase{"ProxyOff", Settings(false, "127.0.0.1", 1)},
                                           DirectCase{"NoProxyHost", Settings(true, "", 1)},
                                           DirectCase{"NoProxyPort",
                                                      Settings(true, "127.0.0.1", 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTunnelTest, UnresolvableTargetNeverReachesTheProxy) {
    CapturedLog log;
    ScriptedPeer proxy(Script().Expect("direct"));
    ProxyAt(proxy);
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, "no-such-host.invalid", 80, Mode::Blocking);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.calls, kOnError);
    EXPECT_TRUE(log.Contains("Cannot resolve host no-such-host.invalid: "));
    EXPECT_EQ(Failures(), 0u);
    ExpectFirstConnectionIsDirect(proxy);
}

TEST_F(ProxyTunnelTest, UnresolvableProxyIsOneFailure) {
    CapturedLog log;
    ProxySettings settings;
    settings.host = "no-such-proxy.invalid";
    settings.port = 3128;
    UseProxy(settings);
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, kTarget, kTargetPort, Mode::Blocking);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.calls, kOnError);
    EXPECT_TRUE(log.Contains("Cannot resolve host no-such-proxy.invalid: "));
    EXPECT_EQ(Failures(), 1u);
}

class TlsThroughProxyTest : public ProxyTunnelTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(TlsThroughProxyTest, HandshakeStartsInsideTheTunnel) {
    ScriptedPeer proxy(Proxy().Send(kEstablished).StartTls().Expect("ping").Send("pong"));
    ProxyAt(proxy);
    TCPConnection connection(true);
    ExchangeResult result = PingThrough(connection, kTarget, kTargetPort, GetParam());
    EXPECT_EQ(result.calls, kOnWrite);
    EXPECT_EQ(result.reply, "pong");
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
    EXPECT_EQ(proxy.Received(0).rfind(ConnectRequest(kTarget, kTargetPort), 0), 0u)
        << "the request itself is plain";
}

INSTANTIATE_TEST_SUITE_P(Modes, TlsThroughProxyTest,
                         ::testing::Values(Mode::Blocking, Mode::Poller),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

TEST_F(ProxyTunnelTest, ReconnectAsksForANewTunnel) {
    ScriptedPeer proxy(Proxy()
                           .Send(kEstablished)
                           .Expect("a")
                           .Close()
                           .AcceptNext()
                           .ReadUntil("\r\n\r\n")
                           .Send(kEstablished)
                           .Expect("b")
                           .Send("B"));
    ProxyAt(proxy);
    TCPConnection connection;
    ASSERT_TRUE(connection.Open(kTarget, kTargetPort, false));
    ASSERT_EQ(connection.Write("a", 1), 1);
    char byte;
    EXPECT_EQ(connection.Read(&byte, 1), 0);
    ASSERT_EQ(connection.Write("b", 1), 1);
    ASSERT_EQ(connection.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 'B');
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
    EXPECT_EQ(proxy.Received(1), ConnectRequest(kTarget, kTargetPort) + "b");
}

TEST_F(ProxyTunnelTest, PasswordIsNeverLogged) {
    const std::string user = "proxyuser";
    const std::string password = "Pa55-w0rd-s3cret";
    const std::string credentials = Base64(user + ":" + password);
    const std::string echoed = "Proxy-Authorization: basic " + credentials + "\r\n";
    // The proxy echoes the request's headers in its refusal, once inside the first piece of the
    // body that is read and logged, once across the boundary to the next, and the password too.
    const size_t kPieceBytes = 2047;
    std::string body = "You sent:\r\n" + echoed + "password " + password + "\r\n";
    body += std::string(kPieceBytes - 10 - body.size(), '.');
    body += credentials + "\r\nend";
    ScriptedPeer proxy(
        Proxy().Send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                     "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body));
    CapturedLog log(5);
    ProxyAt(proxy, user, password);
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, kTarget, kTargetPort, Mode::Blocking);
    EXPECT_EQ(result.calls, kOnError);
    EXPECT_TRUE(log.Contains("Proxy Response: You sent:"));
    EXPECT_TRUE(log.Contains("Proxy server returned HTTP 407 response to CONNECT"));
    EXPECT_TRUE(log.Contains("end"));
    std::string text = log.Text();
    for (const std::string& secret :
         {password, credentials, credentials.substr(0, 10), credentials.substr(10)})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_NE(proxy.Received(0).find(echoed), std::string::npos) << "sent all the same";
}

// A proxy that echoes the request in its refusal: a few bytes per read, or with the credentials
// across the end of what is kept for the log. No piece of them may reach the log.
TEST_F(ProxyTunnelTest, CredentialsEchoedInPiecesNeverReachTheLog) {
    const std::string user = "proxyuser";
    const std::string password = "Pa55w0rdSECRET-17";
    const std::string credentials = Base64(user + ":" + password);
    const std::string request =
        ConnectRequest(kTarget, kTargetPort, "Proxy-Authorization: basic " + credentials + "\r\n");
    const std::string echoed = "You sent:\r\n" + request + "password " + password + "\r\nend";
    const std::string padding(Orvex::ProxyReply::kMaxBodyBytes - 10, '.');
    struct Case {
        const char* name;
        std::string body;
        size_t pieceBytes;
        const char* logged;
    };
    const Case cases[] = {
        {"SmallPieces", echoed, 5, "Proxy Response: You sent:\\x0d\\x0aCONNECT localhost:4242"},
        {"CutAtTheBound", padding + credentials + "\r\n", 1000, "Proxy Response: ....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script proxy =
            Proxy().Send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: " +
                         std::to_string(c.body.size()) + "\r\n\r\n");
        for (size_t at = 0; at < c.body.size(); at += c.pieceBytes)
            proxy.Pause(2).Send(c.body.substr(at, c.pieceBytes));
        ScriptedPeer peer(proxy);
        CapturedLog log(5);
        ProxyAt(peer, user, password);
        TCPConnection connection;
        ExchangeResult result = PingThrough(connection, kTarget, kTargetPort, Mode::Blocking);
        EXPECT_EQ(result.calls, kOnError);
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        for (const std::string& secret : {credentials, password}) {
            for (size_t at = 0; at + 4 <= secret.size(); ++at)
                EXPECT_EQ(text.find(secret.substr(at, 4)), std::string::npos)
                    << secret.substr(at, 4) << " in\n"
                    << text;
        }
    }
}

struct LimitCase {
    const char* name;
    size_t passwordBytes;  // with a 500-byte user name and the colon
    bool accepted;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyCredentialLimitTest : public ProxyTunnelTest,
                                 public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ProxyCredentialLimitTest, LongCredentialsAreRefusedNotCut) {
    const LimitCase& c = GetParam();
    const std::string user(500, 'u');
    const std::string password(c.passwordBytes, 'p');
    CapturedLog log;
    ScriptedPeer proxy(c.accepted ? Proxy().Send(kEstablished).Expect("ping").Send("pong")
                                  : Script().Expect("direct"));
    ProxyAt(proxy, user, password);
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, kTarget, kTargetPort, Mode::Blocking);
    EXPECT_EQ(result.opened, c.accepted);
    EXPECT_EQ(result.reply, c.accepted ? "pong" : "");
    EXPECT_EQ(Failures(), c.accepted ? 0u : 1u);
    EXPECT_EQ(log.Contains("Proxy credentials for 127.0.0.1 are 1513 bytes long, more than the "
                           "1512 allowed"),
              !c.accepted);
    EXPECT_EQ(log.Text().find(password.substr(0, 40)), std::string::npos);
    if (!c.accepted) {
        ExpectFirstConnectionIsDirect(proxy);
        return;
    }
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors()[0];
    const std::string authorization =
        "Proxy-Authorization: basic " + Base64(user + ":" + password) + "\r\n";
    EXPECT_EQ(authorization.size(), 2045u)
        << "the longest line the request can hold, CRLF included";
    EXPECT_EQ(proxy.Received(0), ConnectRequest(kTarget, kTargetPort, authorization) + "ping");
}

INSTANTIATE_TEST_SUITE_P(Limits, ProxyCredentialLimitTest,
                         ::testing::Values(LimitCase{"AtTheLimit", 1011, true},
                                           LimitCase{"OneByteOver", 1012, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
