#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "net/Http.h"
#include "net/OrvexHttp.h"
#include "net/OrvexProtocol.h"
#include "net/TCPConnection.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TempDir.h"

using Orvex::Http;
using Orvex::OrvexHttp;
using Orvex::OrvexProtocol;
using Orvex::TCPConnection;
using OrvexTest::CapturedLog;
using OrvexTest::FakeCloudService;
using OrvexTest::kWaitMs;
using OrvexTest::RecordingHandler;
using OrvexTest::ScriptedPeer;
using Script = OrvexTest::ScriptedPeer::Script;

namespace {

const char kPath[] = "1.0/url";
const char kRequest[] = "{\"queries\":[\"getinfo\"]}";
const std::string kPost = std::string("POST /1.0/url HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                          "Connection: close\r\nContent-Length: 23\r\n\r\n" + kRequest;

class HttpTest : public OrvexTest::NetTest {};

TEST_F(HttpTest, PostHeadIsExact) {
    const std::string body(57, 'b');
    ScriptedPeer peer(Script()
                          .Expect("POST /1.0/url HTTP/1.1\r\nHost: localhost\r\nConnection: "
                                  "close\r\nContent-Length: 57\r\n\r\n" +
                                  body)
                          .ReadToEof());
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("localhost", peer.port(), true));
    Http http(&connection);
    EXPECT_TRUE(http.Post("1.0/url", body.c_str(), false));
    connection.Close();
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST_F(HttpTest, GetHeadCarriesExtraLines) {
    ScriptedPeer peer(Script()
                          .Expect("GET /db/file.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                  "keep-alive\r\nX-One: 1\r\nX-Two: 2\r\n\r\n")
                          .ReadToEof());
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), true));
    Http http(&connection);
    http.ExtraHeaders() = {"X-One: 1", "X-Two: 2"};
    EXPECT_TRUE(http.Get("/db/file.bin", true));
    connection.Close();
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST_F(HttpTest, HeadTooLongIsNeverSentCut) {
    CapturedLog log;
    ScriptedPeer peer(Script().ReadToEof());
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    Http http(&connection);
    const std::string longPath(5000, 'p');
    EXPECT_FALSE(http.Post(longPath.c_str(), "{}", false));
    http.ExtraHeaders() = {std::string(4090, 'h')};
    EXPECT_FALSE(http.Get("/x", false));
    EXPECT_EQ(log.Count("Request header length too long (maximum = 4095)"), 2u);
    connection.Close();
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_EQ(peer.Received(0), "") << "nothing of a refused head goes out";
}

using HttpReplyCase = OrvexTest::ReplyCase;

class HttpReplyTest : public HttpTest, public ::testing::WithParamInterface<HttpReplyCase> {};

TEST_P(HttpReplyTest, Receive) {
    OrvexTest::RunReplyCase<OrvexHttp>(GetParam(), kPath, kRequest);
}

Script Replying(const std::string& bytes) {
    return Script().Expect(kPost).Send(bytes);
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpReplyTest,
    ::testing::Values(
        HttpReplyCase{"Plain", Replying(kOk + "Content-Length: 2\r\n\r\n{}"), 0, "{}", nullptr,
                      false},
        HttpReplyCase{"HeaderSplitAcrossReads",
                      Replying(kOk + "Content-Le").Pause(200).Send("ngth: 2\r\n\r\n{}"), 0, "{}",
                      nullptr, false},
        HttpReplyCase{"BodyInLaterReads",
                      Replying(kOk + "Content-Length: 7\r\n\r\n{\"a\"").Pause(200).Send(":1}"), 0,
                      "{\"a\":1}", nullptr, false},
        HttpReplyCase{"HeadTooLong", Replying(kOk + "X-Pad: " + std::string(5000, 'x')), 3, "",
                      "HTTP: Could not find end of header", false},
        HttpReplyCase{"HeadUnendedAfterSecondRead",
                      Replying(kOk + "X-A: 1\r\n").Pause(200).Send("X-B: 2\r\n").Pause(500), 3, "",
                      "HTTP: Could not find end of header on 2nd read", false},
        HttpReplyCase{"Chunked",
                      Replying(kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"), 3,
                      "", "HTTP: Content-Length not found (chunked response?)", false},
        HttpReplyCase{"ContentLengthZero", Replying(kOk + "Content-Length: 0\r\n\r\n"), 3, "",
                      "HTTP: Content-Length not found (chunked response?)", false},
        HttpReplyCase{"NameInAnyCase", Replying(kOk + "content-length:2\r\n\r\n{}"), 0, "{}",
                      nullptr, false},
        HttpReplyCase{"LongerNameIsNotContentLength",
                      Replying(kOk + "X-Content-Length: 2\r\n\r\n{}"), 3, "",
                      "HTTP: Content-Length not found", false},
        HttpReplyCase{"ProxyConnectionIsNotConnection",
                      Replying(kOk + "Proxy-Connection: keep-alive\r\nContent-Length: 2\r\n\r\n{}"),
                      0, "{}", nullptr, false},
        HttpReplyCase{
            "KeepAlive",
            Replying(kOk + "Connection: Keep-Alive\r\nContent-Length: 2\r\n\r\n{}").ReadToEof(), 0,
            "{}", nullptr, true},
        HttpReplyCase{"NotFoundWithBody",
                      Replying("HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\nno such path"),
                      3, "", "Message from server: no such path", false},
        HttpReplyCase{"ShortBody", Replying(kOk + "Content-Length: 10\r\n\r\nabc").Close(), 1, "",
                      "HTTP: reply from 127.0.0.1 cut short: 3 of 10 bytes", false},
        HttpReplyCase{
            "SurplusAfterBody",
            Replying(kOk + "Connection: keep-alive\r\nContent-Length: 2\r\n\r\n{}junk").ReadToEof(),
            0, "{}", nullptr, false},
        HttpReplyCase{"LengthBeyond32Bits", Replying(kOk + "Content-Length: 4294967298\r\n\r\n"), 3,
                      "", "Response Content-Length too large: 4294967298", false},
        HttpReplyCase{"OverOneGiB", Replying(kOk + "Content-Length: 1073741825\r\n\r\n"), 3, "",
                      "Response Content-Length too large: 1073741825", false},
        HttpReplyCase{"LengthWithTrailingBlanks", Replying(kOk + "Content-Length: 2 \t\r\n\r\n{}"),
                      0, "{}", nullptr, false},
        // A length that is not a decimal number fails the reply: never read as 0 or in part.
        HttpReplyCase{"NegativeLength", Replying(kOk + "Content-Length: -5\r\n\r\n"), 3, "",
                      "HTTP: Content-Length from 127.0.0.1 is not a number: -5\n", false},
        HttpReplyCase{"LengthWithoutDigits", Replying(kOk + "Content-Length: many\r\n\r\n{}"), 3,
                      "", "HTTP: Content-Length from 127.0.0.1 is not a number: many\n", false},
        HttpReplyCase{"LengthWithTrailingJunk", Replying(kOk + "Content-Length: 2x\r\n\r\n{}"), 3,
                      "", "HTTP: Content-Length from 127.0.0.1 is not a number: 2x\n", false},
        HttpReplyCase{"SignedLength", Replying(kOk + "Content-Length: +2\r\n\r\n{}"), 3, "",
                      "is not a number: +2\n", false},
        HttpReplyCase{"EmptyLength", Replying(kOk + "Content-Length:\r\n\r\n{}"), 3, "",
                      "is not a number: \n", false},
        HttpReplyCase{"EndBeforeReply", Script().Expect(kPost).Close(), 2, "", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTest, NotFoundLogsStatusReasonAndMessage) {
    CapturedLog log;
    ScriptedPeer peer(Replying("HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\nno such path"));
    OrvexHttp protocol(false);
    ASSERT_TRUE(protocol.Open("127.0.0.1", peer.port(), true));
    std::vector<char> reply;
    uint32_t before = Http::GetErrorCount(false);
    EXPECT_EQ(protocol.Lookup(kPath, kRequest, reply), OrvexProtocol::kResultRefused);
    EXPECT_TRUE(log.Contains("HTTP error from server 127.0.0.1: 404 Not Found"));
    EXPECT_TRUE(log.Contains("Message from server: no such path\n"));
    EXPECT_TRUE(log.Contains("Http Lookup failed 404 Not Found: no such path"));
    EXPECT_EQ(Http::GetErrorCount(true), before + 1);
    EXPECT_EQ(Http::GetErrorCount(false), 0u);
}

// A refusal whose reason and body carry line breaks and a terminal's escape sequence: shown
// escaped and cut, on the lines that name the server, never as lines of their own.
TEST_F(HttpTest, ServerTextIsShownEscapedAndCut) {
    CapturedLog log;
    const std::string body =
        "busy\r\n2026-01-01 ERROR: injected line\x1b[2J" + std::string(600, 'm');
    ScriptedPeer peer(Replying("HTTP/1.1 500 Oops\x1b[31m\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body));
    OrvexHttp protocol(false);
    ASSERT_TRUE(protocol.Open("127.0.0.1", peer.port(), true));
    std::vector<char> reply;
    EXPECT_EQ(protocol.Lookup(kPath, kRequest, reply), OrvexProtocol::kResultRefused);
    const std::string shown = "busy\\x0d\\x0a2026-01-01 ERROR: injected line\\x1b[2J" +
                              std::string(512 - 41, 'm') + "...";
    EXPECT_TRUE(log.Contains("HTTP error from server 127.0.0.1: 500 Oops\\x1b[31m\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("Message from server: " + shown + "\n")) << log.Text();
    EXPECT_TRUE(log.Contains("Http Lookup failed 500 Oops\\x1b[31m: " + shown + "\n"))
        << log.Text();
    EXPECT_FALSE(log.Contains("\n2026-01-01 ERROR: injected")) << log.Text();
    EXPECT_FALSE(log.Contains("\x1b")) << log.Text();
    EXPECT_EQ(protocol.GetConnection().IsOpen(), false);
}

TEST_F(HttpTest, RefusalKeepsOnlyTheStartOfAHugeMessage) {
    ScriptedPeer peer(Script()
                          .Send("HTTP/1.1 503 Busy\r\nConnection: keep-alive\r\nContent-Length: "
                                "200000\r\n\r\n" +
                                std::string(200000, 'm'))
                          .ReadToEof());
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    Http http(&connection);
    std::vector<char> body;
    EXPECT_EQ(http.Receive(body), -3);
    EXPECT_EQ(http.GetServerMessage(), std::string(64 * 1024, 'm'));
    EXPECT_FALSE(connection.IsOpen()) << "the rest of the body is still in the stream";
}

TEST_F(HttpTest, OneGiBIsTheLargestBodyAccepted) {
    ScriptedPeer peer(Script().Send(kOk + "Content-Length: 1073741824\r\n\r\nab").ReadToEof());
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    Http http(&connection);
    EXPECT_EQ(http.ReadHeader(), 1);
    EXPECT_EQ(http.GetHeader().contentLength, 1073741824u);
    EXPECT_EQ(http.GetResultCode(), 200);
    EXPECT_STREQ(http.GetHeader().reason, "OK");
    EXPECT_EQ(http.GetDataLength(), 2u);
    EXPECT_EQ(std::string(http.GetData(), 2), "ab");
}

// A declared length costs nothing until its bytes arrive: 13 of 1 GiB, then the end, fail the
// reply without a 1 GiB buffer (the address space left could not hold one).
TEST_F(HttpTest, DeclaredBodyIsNotAllocatedBeforeItArrives) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#else
    CapturedLog log;
    ScriptedPeer peer(Script().Expect(kPost).Send(kOk + "Content-Length: 1073741824\r\n\r\n" + "thirteen byte"));
    OrvexHttp protocol(false);
    ASSERT_TRUE(protocol.Open("127.0.0.1", peer.port(), false));
    ASSERT_EQ(protocol.Send(kPath, kRequest), OrvexProtocol::kResultOk);
    // Room for what runs now, not for a 1 GiB body.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 512ull << 20;
    if (setrlimit(RLIMIT_AS, &limited) != 0) GTEST_SKIP() << "cannot limit the address space";
    // An emulator (qemu-user) maps the target's memory itself, out of the limit's reach.
    constexpr size_t kProbeBytes = 768u << 20;
    void* probe = mmap(nullptr, kProbeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED) {
        munmap(probe, kProbeBytes);
        setrlimit(RLIMIT_AS, &saved);
        GTEST_SKIP() << "the address-space limit is not enforced here";
    }
    std::vector<char> reply;
    int result = protocol.Receive(reply);
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(result, OrvexProtocol::kResultIoError);
    EXPECT_FALSE(log.Contains("HTTP: cannot allocate"));
    EXPECT_TRUE(log.Contains("HTTP: reply from 127.0.0.1 cut short: 13 of 1073741824 bytes"));
    EXPECT_FALSE(protocol.GetConnection().IsOpen());
#endif
}

TEST_F(HttpTest, ReceiveKeepsBodyBytesThatCameWithTheHeader) {
    ScriptedPeer peer(Script().Send(kOk + "Content-Length: 10\r\n\r\n0123456789"));
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    Http http(&connection);
    std::vector<char> body;
    EXPECT_EQ(http.Receive(body), 10);
    ASSERT_EQ(body.size(), 11u);
    EXPECT_EQ(std::string(body.data(), 10), "0123456789");
    EXPECT_EQ(body[10], '\0');
}

TEST_F(HttpTest, OneCallPostSendsAgainAfterALostConnection) {
    ScriptedPeer peer(Script().Expect(kPost).Close().AcceptNext().Expect(kPost).Send(
        kOk + "Content-Length: 2\r\n\r\n{}"));
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), true));
    Http http(&connection);
    std::vector<char> body;
    EXPECT_TRUE(http.Post(kPath, kRequest, body, false));
    EXPECT_STREQ(body.data(), "{}");
    EXPECT_EQ(peer.Connections(), 2);
}

// Stops a transfer after a given number of chunks.
struct StopAfter : Http::IsRunning {
    explicit StopAfter(int chunks) : left(chunks) {}
    bool KeepRunning() override { return left-- > 0; }
    int left;
};

TEST_F(HttpTest, GetFileWritesTheWholeBodyOrNothing) {
    OrvexTest::TempDir dir;
    const std::string body(20000, 'd');
    const std::string reply = kOk + "Content-Length: 20000\r\n\r\n" + body;
    for (int chunks : {100, 1}) {
        SCOPED_TRACE(chunks);
        ScriptedPeer peer(
            Script().ReadUntil().Send(reply.substr(0, 100)).Pause(100).Send(reply.substr(100)));
        TCPConnection connection;
        ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), true));
        Http http(&connection);
        StopAfter running(chunks);
        // A file of its own per run: a failed transfer keeps an existing file, so it must start
        // absent.
        std::string path = dir.File("file" + std::to_string(chunks) + ".bin");
        bool whole = chunks > 1;
        EXPECT_EQ(http.GetFile("/file.bin", path.c_str(), &running, false), whole);
        if (whole)
            EXPECT_EQ(OrvexTest::ReadFile(path), body);
        else
            EXPECT_FALSE(OrvexTest::FileExists(path)) << "a partial file is removed";
        EXPECT_FALSE(connection.IsOpen());
    }
}

// A download server's negative length is no empty file: the transfer fails and writes nothing.
TEST_F(HttpTest, GetFileRefusesALengthThatIsNotANumber) {
    OrvexTest::TempDir dir;
    for (const char* length : {"-5", "x", "0x10"}) {
        SCOPED_TRACE(length);
        CapturedLog log;
        ScriptedPeer peer(Script().ReadUntil().Send(kOk + "Content-Length: " + length +
                                                    "\r\n\r\n0123456789abcdef"));
        TCPConnection connection;
        ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), true));
        Http http(&connection);
        const std::string path = dir.File(std::string("file") + length);
        EXPECT_FALSE(http.GetFile("/file.bin", path.c_str(), nullptr, false));
        EXPECT_FALSE(OrvexTest::FileExists(path));
        EXPECT_TRUE(log.Contains(std::string("is not a number: ") + length + "\n")) << log.Text();
        EXPECT_FALSE(connection.IsOpen());
    }
}

TEST_F(HttpTest, GetFileIntoAnUnwritablePathFails) {
    CapturedLog log;
    ScriptedPeer peer(Script().ReadUntil().Send(kOk + "Content-Length: 2\r\n\r\nok"));
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), true));
    Http http(&connection);
    EXPECT_FALSE(http.GetFile("/f", "/nonexistent/dir/f", nullptr, false));
    EXPECT_TRUE(log.Contains("Could not open file /nonexistent/dir/f for writing: "));
    EXPECT_FALSE(connection.IsOpen());
}

// Against the fake service on ephemeral ports of its own loopback address.
class HttpServiceTest : public HttpTest {
  protected:
    bool UsesTls() const override { return true; }
    void SetUp() override {
        HttpTest::SetUp();
        service = OrvexTest::StartService();
    }
    std::unique_ptr<FakeCloudService> service;
};

TEST_F(HttpServiceTest, PlainAndTlsCarriersFromTheirPorts) {
    struct Case {
        uint16_t servicePort;
        FakeCloudService::Carrier carrier;
    } cases[] = {{80, FakeCloudService::Carrier::Http}, {443, FakeCloudService::Carrier::Https}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servicePort);
        std::unique_ptr<OrvexProtocol> protocol(OrvexProtocol::GetProtocol(c.servicePort));
        ASSERT_TRUE(protocol->Open(service->address(), service->Port(c.carrier), true));
        std::vector<char> reply;
        EXPECT_EQ(protocol->Lookup("1.0/url", kRequest, reply), OrvexProtocol::kResultOk);
        EXPECT_STREQ(reply.data(), "{\"status\":200,\"results\":[]}");
        EXPECT_EQ(service->Connections(c.carrier), 1);
    }
    std::vector<FakeCloudService::Request> requests = service->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].carrier, FakeCloudService::Carrier::Https);
    EXPECT_EQ(requests[1].body, kRequest);
    EXPECT_NE(requests[1].httpHead.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(service->Errors().empty()) << service->Errors()[0];
}

TEST_F(HttpServiceTest, TlsToAnotherHostsCertificateFails) {
    CapturedLog log;
    std::unique_ptr<FakeCloudService> other =
        OrvexTest::StartService(OrvexTest::TestCa::CertSet::OtherHost);
    OrvexHttp protocol(true);
    ASSERT_TRUE(protocol.Open(other->address(), other->HttpsPort(), true));
    std::vector<char> reply;
    EXPECT_EQ(protocol.Lookup("1.0/url", kRequest, reply), OrvexProtocol::kResultIoError);
    EXPECT_TRUE(log.Contains("SSL certificate verification failed for " + other->address() +
                             ": IP address mismatch"))
        << log.Text();
    EXPECT_EQ(other->RequestCount(), 0u);
}

TEST_F(HttpServiceTest, PollerDrivesAnExchangeOverTls) {
    OrvexHttp protocol(true);
    OrvexTest::PolledExchange exchange = OrvexTest::ExchangeUnderPoller(
        protocol, service->address(), service->HttpsPort(), kRequest);
    EXPECT_EQ(exchange.sent, 0);
    EXPECT_EQ(exchange.received, 0);
    EXPECT_STREQ(exchange.reply.data(), "{\"status\":200,\"results\":[]}");
    EXPECT_EQ(exchange.calls, (std::vector<std::string>{"OnWrite", "OnRead"}));
}

}  // namespace
