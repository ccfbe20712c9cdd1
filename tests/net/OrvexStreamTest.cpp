/*
 * Checks the length-prefixed carrier at three levels: the exact bytes of a request, the result of
 * each kind of reply, and whole exchanges with a fake service. Byte-level tests run against a
 * scripted peer that expects the request frame and then sends a prepared answer or closes. Lookup
 * is tested for its single retry on a new connection, while the reply table goes through Send and
 * Receive and so sees each result before any retry. The last fixture swaps the script for a
 * service that parses requests, once with blocking calls and once under a real poll loop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/OrvexHttp.h"
#include "net/OrvexProtocol.h"
#include "net/OrvexStream.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/ScriptedPeer.h"

using Orvex::OrvexProtocol;
using Orvex::OrvexStream;
using OrvexTest::CapturedLog;
using OrvexTest::FakeCloudService;
using OrvexTest::kWaitMs;
using OrvexTest::RecordingHandler;
using OrvexTest::ScriptedPeer;
using Script = OrvexTest::ScriptedPeer::Script;

namespace {

// Four bytes, most significant first, whatever the host's byte order: 20971521 is 0x01400001 and
// becomes 01 40 00 01.
std::string Length(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

// The length counts the payload alone, not its own four bytes: "{}" goes out as 00 00 00 02
// followed by the two characters.
std::string Frame(const std::string& payload) {
    return Length(static_cast<uint32_t>(payload.size())) + payload;
}

// The request of every case: 20 bytes of text to "1.0/url", 44 bytes on the wire.
const char kPath[] = "1.0/url";
const char kRequest[] = "{\"q\":\"getinfo\",\"a\":1}";
// The second length, 0x1e = 30, covers the path line with its line break (9 bytes) and the 21
// bytes of kRequest. The explicit 15 (4 + 7 + 4) is needed because a string built from the bare
// literal would end at its first zero byte.
const std::string kRequestFrame =
    std::string("\0\0\0\7process\0\0\0\x1e", 15) + "1.0/url\r\n" + "{\"q\":\"getinfo\",\"a\":1}";

// UsesTls stays false, so these tests speak plain TCP; the inherited SetUp also clears the poller,
// so a test starts in blocking mode.
class OrvexStreamTest : public OrvexTest::NetTest {};

TEST_F(OrvexStreamTest, RequestFrameIsExactToTheByte) {
    const std::string text = "{\"query\":\"getinfo\"}";  // 19 bytes
    ASSERT_EQ(text.size() + 1, 20u);
    const std::string twenty = text + " ";
    // Here the second length is 0x1d = 29: 9 bytes of path line plus 20 of text. With the 15 bytes
    // before it the frame comes to 44.
    const std::string expected =
        std::string("\0\0\0\7process\0\0\0\x1d", 15) + "1.0/url\r\n" + twenty;
    ASSERT_EQ(expected.size(), 44u);
    ScriptedPeer peer(Script().Expect(expected).Send(Frame("{}")));
    OrvexStream stream;
    ASSERT_TRUE(stream.Open("127.0.0.1", peer.port(), true));
    std::vector<char> reply;
    EXPECT_EQ(stream.Lookup("1.0/url", twenty.c_str(), reply), OrvexProtocol::kResultOk);
    EXPECT_STREQ(reply.data(), "{}");
    // The peer must have finished its script before its errors are read, or a mismatch could still
    // be on its way.
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

using OrvexTest::ReplyCase;

class ReplyTableTest : public OrvexStreamTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTableTest, ReadData) {
    OrvexTest::RunReplyCase<OrvexStream>(GetParam(), kPath, kRequest);
}

// The longest payload that must be accepted. It is not JSON and still has to come back unchanged,
// so the carrier may not insist on JSON.
const std::string kMax(OrvexStream::kMaxReplyBytes, 'j');

// The results are 0 for a reply, 1 for a stream cut inside the length or payload, 2 for an end
// before any length byte, and 3 for a refused reply. An oversized length closes the connection
// because its payload is left unread; error text was read to the end of its frame, so the
// connection stays usable. The four bytes "HTTP" read as a length give 0x48545450 = 1213486160,
// which is how a web server's answer shows up. The length 0xff000000 is logged as a negative
// number but must still count as too large.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTableTest,
    ::testing::Values(
        ReplyCase{"Json", Script().Expect(kRequestFrame).Send(Frame("{\"status\":200}")), 0,
                  "{\"status\":200}", nullptr, true},
        ReplyCase{"EmptyPayload", Script().Expect(kRequestFrame).Send(Length(0)), 0, "", nullptr,
                  true},
        ReplyCase{"ExactlyTheLimit", Script().Expect(kRequestFrame).Send(Frame(kMax)), 0, kMax,
                  nullptr, true},
        ReplyCase{"OneByteOverTheLimit",
                  Script().Expect(kRequestFrame).Send(Length(OrvexStream::kMaxReplyBytes + 1)), 3,
                  "", "too large: 20971521 (\\x01@\\x00\\x01) > 20971520", false},
        ReplyCase{"HttpAnswer",
                  Script().Expect(kRequestFrame).Send("HTTP/1.1 400 Bad Request\r\n\r\n"), 3, "",
                  "OrvexStream message from 127.0.0.1 too large: 1213486160 (HTTP) > 20971520",
                  false},
        ReplyCase{"HighByteShownAsStar",
                  Script().Expect(kRequestFrame).Send(std::string("\xff\0\0\0", 4)), 3, "",
                  "too large: -16777216 (*) > 20971520", false},
        ReplyCase{"ErrorText", Script().Expect(kRequestFrame).Send(Frame("<html>busy</html>")), 3,
                  "", "OrvexStream received error message from server 127.0.0.1: <html>busy</html>",
                  true},
        ReplyCase{"ErrorTextWithLineBreaks",
                  Script().Expect(kRequestFrame).Send(Frame("<p>\r\n2026-01-01 ERROR: x</p>")), 3,
                  "", "error message from server 127.0.0.1: <p>\\x0d\\x0a2026-01-01 ERROR: x</p>",
                  true},
        ReplyCase{"EndBeforeLength", Script().Expect(kRequestFrame).Close(), 2, "", nullptr, false},
        ReplyCase{"EndInsideLength",
                  Script().Expect(kRequestFrame).Send(std::string("\0\0", 2)).Close(), 1, "",
                  nullptr, false},
        ReplyCase{"TruncatedPayload",
                  Script().Expect(kRequestFrame).Send(Length(10) + "abc").Close(), 1, "",
                  "OrvexStream received truncated message from 127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first connection ends without a reply, so Lookup has to reconnect by itself and send the
// identical frame again; the caller sees only the success.
TEST_F(OrvexStreamTest, LookupSendsOnceMoreAfterTheServiceClosed) {
    ScriptedPeer peer(Script()
                          .Expect(kRequestFrame)
                          .Close()
                          .AcceptNext()
                          .Expect(kRequestFrame)
                          .Send(Frame("{\"ok\":1}")));
    OrvexStream stream;
    ASSERT_TRUE(stream.Open("127.0.0.1", peer.port(), true));
    std::vector<char> reply;
    EXPECT_EQ(stream.Lookup(kPath, kRequest, reply), OrvexProtocol::kResultOk);
    EXPECT_STREQ(reply.data(), "{\"ok\":1}");
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

// The script stands ready to accept a third connection, so a second retry would show in the count
// instead of being turned away.
TEST_F(OrvexStreamTest, SecondEndOfStreamEndsTheLookup) {
    CapturedLog log;
    ScriptedPeer peer(Script()
                          .Expect(kRequestFrame)
                          .Close()
                          .AcceptNext()
                          .Expect(kRequestFrame)
                          .Close()
                          .AcceptNext()
                          .ReadToEof());
    OrvexStream stream;
    ASSERT_TRUE(stream.Open("127.0.0.1", peer.port(), true));
    std::vector<char> reply;
    EXPECT_EQ(stream.Lookup(kPath, kRequest, reply), OrvexProtocol::kResultIoError);
    EXPECT_TRUE(log.Contains("OrvexStream read EOF from 127.0.0.1: Server closed the connection."));
    EXPECT_EQ(peer.Connections(), 2) << "one retry only";
}

// The stream is never opened, so the result must come from the argument check and not from a
// failed connection.
TEST_F(OrvexStreamTest, NullArgumentsAreRefused) {
    OrvexStream stream;
    std::vector<char> reply;
    EXPECT_EQ(stream.Lookup(nullptr, "{}", reply), OrvexProtocol::kResultBadArguments);
    EXPECT_EQ(stream.Lookup(kPath, nullptr, reply), OrvexProtocol::kResultBadArguments);
}

TEST_F(OrvexStreamTest, UnreachableServiceFailsAfterOneRetry) {
    CapturedLog log;
    OrvexStream stream;
    // Open succeeds although the name cannot resolve, because passing true defers connecting until
    // the first exchange. Each of Lookup's two attempts then logs one resolve failure.
    ASSERT_TRUE(stream.Open("no-such-host.invalid", 2316, true));
    std::vector<char> reply;
    EXPECT_EQ(stream.Lookup(kPath, kRequest, reply), OrvexProtocol::kResultIoError);
    EXPECT_EQ(log.Count("Cannot resolve host no-such-host.invalid"), 2u);
}

struct PortCase {
    const char* name;
    uint16_t port;
    bool http;
};

class GetProtocolTest : public OrvexStreamTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(GetProtocolTest, PicksTheCarrierByPort) {
    std::unique_ptr<OrvexProtocol> protocol(OrvexProtocol::GetProtocol(GetParam().port));
    // The two casts together prove that the port selects exactly one of the carriers.
    EXPECT_EQ(dynamic_cast<Orvex::OrvexHttp*>(protocol.get()) != nullptr, GetParam().http);
    EXPECT_EQ(dynamic_cast<OrvexStream*>(protocol.get()) != nullptr, !GetParam().http);
    EXPECT_FALSE(protocol->IsAttached());
    protocol->Attach();
    EXPECT_TRUE(protocol->IsAttached());
    // Release only clears the attached mark; the object lives on, is queried once more and is
    // deleted by the unique_ptr.
    protocol->Release();
    EXPECT_FALSE(protocol->IsAttached());
}

INSTANTIATE_TEST_SUITE_P(Ports, GetProtocolTest,
                         ::testing::Values(PortCase{"Http", 80, true}, PortCase{"Https", 443, true},
                                           PortCase{"Framed", 2316, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Against the fake service: the framed carrier in blocking mode and driven by the real loop.
class FramedServiceTest : public OrvexStreamTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, so that the configuration is in place before the service
        // starts.
        OrvexStreamTest::SetUp();
        FakeCloudService::Options options;
        options.http = false;
        service.reset(new FakeCloudService(options));
        service->On("1.0/url", "getinfo", [](const FakeCloudService::Request&) {
            return FakeCloudService::Reply("{\"status\":200,\"results\":[]}");
        });
    }
    // Made anew for each test, so recorded requests and connection counts start empty.
    std::unique_ptr<FakeCloudService> service;
};

TEST_F(FramedServiceTest, BlockingExchangesReuseTheConnection) {
    OrvexStream stream;
    ASSERT_TRUE(stream.Open(service->address(), service->FramedPort(), true));
    const char request[] = "{\"queries\":[\"getinfo\"],\"n\":1}";
    for (int i = 0; i < 2; ++i) {
        std::vector<char> reply;
        ASSERT_EQ(stream.Lookup("1.0/url", request, reply), OrvexProtocol::kResultOk);
        EXPECT_STREQ(reply.data(), "{\"status\":200,\"results\":[]}");
    }
    std::vector<FakeCloudService::Request> requests = service->Requests();
    // Stops the test here if a request is missing, since the next lines index the second one.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "1.0/url");
    EXPECT_EQ(requests[1].body, request);
    EXPECT_EQ(requests[1].sequence, 1);
    // Two exchanges over one connection: a reconnect between them would make this 2.
    EXPECT_EQ(service->Connections(FakeCloudService::Carrier::Framed), 1);
    EXPECT_TRUE(service->Errors().empty()) << service->Errors()[0];
}

TEST_F(FramedServiceTest, PollerDrivesAnExchange) {
    OrvexStream stream;
    OrvexTest::PolledExchange exchange = OrvexTest::ExchangeUnderPoller(
        stream, service->address(), service->FramedPort(), "{\"queries\":[\"getinfo\"]}");
    // Both results start at -1, so 0 also proves that the handler ran. If an event were lost, the
    // guard timer would end the loop and leave the -1 in place.
    EXPECT_EQ(exchange.sent, 0);
    EXPECT_EQ(exchange.received, 0);
    EXPECT_STREQ(exchange.reply.data(), "{\"status\":200,\"results\":[]}");
    // The exact list also rules out an OnError and a repeated OnWrite or OnRead.
    EXPECT_EQ(exchange.calls, (std::vector<std::string>{"OnWrite", "OnRead"}));
}

}  // namespace
