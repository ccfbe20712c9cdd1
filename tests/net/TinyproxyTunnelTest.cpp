// The proxy tunnel through a real proxy, Debian's tinyproxy with Basic authorisation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/Http.h"
#include "net/OrvexProtocol.h"
#include "net/OrvexStream.h"
#include "net/TCPConnection.h"
#include "orvex/Frame.h"
#include "tests/net/NetFixture.h"
#include "tests/net/ProxyTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TinyproxyFixture.h"

using Orvex::OrvexProtocol;
using Orvex::TCPConnection;
using OrvexTest::CapturedLog;
using OrvexTest::ExchangeResult;
using OrvexTest::FakeCloudService;
using OrvexTest::kWaitMs;
using OrvexTest::Mode;
using OrvexTest::PingThrough;
using OrvexTest::ProxySettings;
using OrvexTest::ScriptedPeer;
using OrvexTest::TinyproxyFixture;
using OrvexTest::UseProxy;
using Script = OrvexTest::ScriptedPeer::Script;

namespace {

const std::vector<std::string> kOnWrite = {"OnWrite"};
const std::vector<std::string> kOnError = {"OnError"};

class TinyproxyTunnelTest : public OrvexTest::NetTest {
  protected:
    // Starts tinyproxy allowing CONNECT to `ports` only; false when it cannot run here.
    bool StartProxy(std::vector<uint16_t> ports) {
        TinyproxyFixture::Options options;
        options.connectPorts = std::move(ports);
        proxy.reset(new TinyproxyFixture(options));
        return proxy->IsRunning();
    }
    // The library configured for the running proxy; `password` replaces the right one.
    void UseTinyproxy(const char* password = nullptr,
                      Orvex::ConfigData data = OrvexTest::NetConfig(true)) {
        ProxySettings settings;
        settings.host = proxy->address();
        settings.port = proxy->port();
        settings.user = proxy->user();
        settings.password = password ? password : proxy->password();
        UseProxy(settings, data);
    }

    std::unique_ptr<TinyproxyFixture> proxy;
};

class TinyproxyModeTest : public TinyproxyTunnelTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(TinyproxyModeTest, TunnelsToAnEchoTarget) {
    ScriptedPeer target(Script().Expect("ping").Send("pong"));
    if (!StartProxy({target.port()})) GTEST_SKIP() << proxy->Error();
    UseTinyproxy();
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, target.address(), target.port(), GetParam());
    EXPECT_EQ(result.calls, kOnWrite);
    EXPECT_EQ(result.reply, "pong");
    ASSERT_TRUE(target.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(target.Errors().empty()) << target.Errors()[0];
    EXPECT_EQ(Failures(), 0u);
}

TEST_P(TinyproxyModeTest, TlsRunsEndToEndThroughTheTunnel) {
    ScriptedPeer::Options tls;
    tls.tls = true;
    ScriptedPeer target(Script().Expect("ping").Send("pong"), tls);
    if (!StartProxy({target.port()})) GTEST_SKIP() << proxy->Error();
    UseTinyproxy();
    TCPConnection connection(true);
    ExchangeResult result = PingThrough(connection, target.address(), target.port(), GetParam());
    EXPECT_EQ(result.calls, kOnWrite);
    EXPECT_EQ(result.reply, "pong");
    ASSERT_TRUE(target.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(target.Errors().empty()) << target.Errors()[0];
}

TEST_P(TinyproxyModeTest, ProxyNotRunningFailsTheConnect) {
    if (!StartProxy({})) GTEST_SKIP() << proxy->Error();
    UseTinyproxy();
    proxy->Stop();
    CapturedLog log;
    TCPConnection connection;
    ExchangeResult result = PingThrough(connection, "127.0.0.1", 4242, GetParam());
    EXPECT_EQ(result.calls, kOnError);
    EXPECT_TRUE(log.Contains("Connection refused")) << log.Text();
    EXPECT_EQ(Failures(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TinyproxyModeTest, ::testing::Values(Mode::Blocking, Mode::Poller),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

struct RefusalCase {
    const char* name;
    const char* password;  // null: the right one
    bool allowedPort;      // the target's port is among the proxy's CONNECT ports
    int status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class TinyproxyRefusalTest : public TinyproxyTunnelTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TinyproxyRefusalTest, RefusalFailsTheConnect) {
    const RefusalCase& c = GetParam();
    ScriptedPeer target(Script().ReadToEof());
    if (!StartProxy({static_cast<uint16_t>(c.allowedPort ? target.port() : target.port() + 1)}))
        GTEST_SKIP() << proxy->Error();
    UseTinyproxy(c.password);
    CapturedLog log(5);
    TCPConnection connection;
    ExchangeResult result =
        PingThrough(connection, target.address(), target.port(), Mode::Blocking);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.calls, kOnError);
    EXPECT_TRUE(log.Contains("Proxy server returned HTTP " + std::to_string(c.status) +
                             " response to CONNECT"))
        << log.Text();
    std::string text = log.Text();
    for (const std::string& secret : {proxy->password(), std::string("wrong-secret")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(Failures(), 1u);
    EXPECT_EQ(target.Connections(), 0) << "refused before the proxy connected onwards";
}

// tinyproxy answers wrong credentials with 401 rather than 407.
INSTANTIATE_TEST_SUITE_P(Refusals, TinyproxyRefusalTest,
                         ::testing::Values(RefusalCase{"WrongPassword", "wrong-secret", true, 401},
                                           RefusalCase{"NoCredentials", "", true, 407},
                                           RefusalCase{"PortNotAllowed", nullptr, false, 403}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ServerTestCase {
    const char* name;
    const char* password;  // null: the right one
    bool proxyRunning;
    bool connected;
};

void PrintTo(const ServerTestCase& c, std::ostream* out) {
    *out << c.name;
}

class TinyproxyServerTest : public TinyproxyTunnelTest,
                            public ::testing::WithParamInterface<ServerTestCase> {};

TEST_P(TinyproxyServerTest, TestServerConnectionGoesThroughTheProxy) {
    const ServerTestCase& c = GetParam();
    ScriptedPeer service(Script().ReadToEof());
    if (!StartProxy({service.port()})) GTEST_SKIP() << proxy->Error();
    Orvex::ConfigData data = OrvexTest::NetConfig(true);
    data.OrvexServer = service.address();
    data.OrvexPort = service.port();
    UseTinyproxy(c.password, data);
    if (!c.proxyRunning) proxy->Stop();
    EXPECT_EQ(Orvex::TestServerConnection(), c.connected);
    if (c.connected) {
        EXPECT_TRUE(service.WaitForConnections(1, kWaitMs)) << "tinyproxy connected onwards";
        ASSERT_TRUE(service.WaitForScriptRuns(1, kWaitMs));
        EXPECT_EQ(service.Received(0), "") << "the test sends nothing through the tunnel";
    } else {
        EXPECT_EQ(service.Connections(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TinyproxyServerTest,
                         ::testing::Values(ServerTestCase{"Tunnelled", nullptr, true, true},
                                           ServerTestCase{"WrongPassword", "wrong", true, false},
                                           ServerTestCase{"ProxyStopped", nullptr, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

const char kUrlRequest[] = "{\"queries\":[\"getinfo\"],\"n\":1}";
const char kUrlReply[] = "{\"status\":200,\"results\":[]}";

void AnswerUrlQueries(FakeCloudService& service) {
    service.On("1.0/url", "getinfo",
               [](const FakeCloudService::Request&) { return FakeCloudService::Reply(kUrlReply); });
}

TEST_F(TinyproxyTunnelTest, FramedExchangesWithTheServiceThroughTheProxy) {
    FakeCloudService::Options options;
    options.http = false;
    FakeCloudService service(options);
    AnswerUrlQueries(service);
    if (!StartProxy({service.FramedPort()})) GTEST_SKIP() << proxy->Error();
    UseTinyproxy();
    Orvex::OrvexStream stream;
    ASSERT_TRUE(stream.Open(service.address(), service.FramedPort(), true));
    for (int i = 0; i < 2; ++i) {
        std::vector<char> reply;
        ASSERT_EQ(stream.Lookup("1.0/url", kUrlRequest, reply), OrvexProtocol::kResultOk);
        EXPECT_STREQ(reply.data(), kUrlReply);
    }
    std::vector<FakeCloudService::Request> requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, kUrlRequest);
    EXPECT_EQ(requests[1].sequence, 1) << "both exchanges share one tunnel";
    EXPECT_TRUE(service.Errors().empty()) << service.Errors()[0];
}

TEST_F(TinyproxyTunnelTest, HttpsToTheServiceThroughTheProxy) {
    FakeCloudService service;
    if (!service.HasHttp()) GTEST_SKIP() << "HTTP ports not available: " << service.HttpError();
    AnswerUrlQueries(service);
    if (!StartProxy({service.HttpsPort()})) GTEST_SKIP() << proxy->Error();
    UseTinyproxy();
    std::unique_ptr<OrvexProtocol> protocol(OrvexProtocol::GetProtocol(service.HttpsPort()));
    ASSERT_TRUE(protocol->Open(service.address(), service.HttpsPort(), true));
    std::vector<char> reply;
    ASSERT_EQ(protocol->Lookup("1.0/url", kUrlRequest, reply), OrvexProtocol::kResultOk);
    EXPECT_STREQ(reply.data(), kUrlReply);
    std::vector<FakeCloudService::Request> requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].carrier, FakeCloudService::Carrier::Https);
    EXPECT_EQ(requests[0].body, kUrlRequest);
    EXPECT_TRUE(service.Errors().empty()) << service.Errors()[0];
}

TEST_F(TinyproxyTunnelTest, HttpGetThroughTheProxy) {
    const std::string file = "downloaded bytes";
    ScriptedPeer server(Script()
                            .ReadUntil("\r\n\r\n")
                            .Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  std::to_string(file.size()) + "\r\n\r\n" + file));
    if (!StartProxy({server.port()})) GTEST_SKIP() << proxy->Error();
    UseTinyproxy();
    TCPConnection connection;
    ASSERT_TRUE(connection.Open(server.address(), server.port(), true));
    Orvex::Http http(&connection);
    std::vector<char> body;
    ASSERT_TRUE(http.Get("/db/file.bin", body, false));
    EXPECT_EQ(std::string(body.data()), file);
    ASSERT_TRUE(server.WaitForScriptRuns(1, kWaitMs));
    EXPECT_EQ(server.Received(0).rfind("GET /db/file.bin HTTP/1.1\r\n", 0), 0u)
        << "the server sees the request itself, not the CONNECT: " << server.Received(0);
}

}  // namespace
