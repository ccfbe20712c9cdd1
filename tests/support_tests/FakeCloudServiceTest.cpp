/*
 * Checks the fake cloud service from the outside, with raw sockets and hand-built bytes, so that
 * the service's framing is not tested against itself. Requests go through the framed, HTTP and
 * HTTPS carriers; replies are compared with the expected text, then the service's own record of
 * requests, connections and errors is examined. HTTP parts are left out when the ports are not
 * available. The last test runs the standalone program and looks at its exit code and usage text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSocket.h"

namespace OrvexTest {
namespace {

// Passed as the limit to the socket calls, so that a missing reply fails the test instead of
// hanging it.
constexpr int kWaitMs = 10000;
using Carrier = FakeCloudService::Carrier;
using Fault = FakeCloudService::Fault;
using Result = TestSocket::Result;

// The request frame as the client writes it, built here by hand: word length 7, "process",
// the length of path + CR LF + text, the path, CR LF, the text.
std::string Frame(const std::string& path, const std::string& text) {
    // Most significant byte first: be32(7) is 00 00 00 07. For path "1.0/url" and text "{}" the
    // second length is 7 + 2 + 2 = 11, and the whole frame is 4 + 7 + 4 + 11 = 26 bytes.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff),
                           char(v & 0xff)};
    };
    return be32(7) + "process" + be32(uint32_t(path.size() + 2 + text.size())) + path + "\r\n" +
           text;
}

// The query is pasted in without escaping, so it must hold no quotes or backslashes.
std::string Envelope(const char* query) {
    return std::string("{\"queries\":[\"") + query +
           "\"],\"oemid\":\"oem\",\"deviceid\":\"dev\",\"uid\":\"uid\"}";
}

std::unique_ptr<TestSocket> ConnectTo(const FakeCloudService& service, Carrier carrier) {
    std::string error;
    auto socket = TestSocket::Connect(service.address(), service.Port(carrier), kWaitMs, &error);
    // EXPECT only records the failure and the null pointer is still returned, so callers assert on
    // the result before using it.
    EXPECT_TRUE(socket) << error;
    return socket;
}

// Echoing the uid shows that the handler received the parsed envelope, not just the route. The
// lambda keeps only the pointer, so tag must outlive the service; the callers pass literals.
// AddItemToArray hands result over to results, so it is not freed here.
FakeCloudService::Handler Answer(const char* tag) {
    return [tag](const FakeCloudService::Request& request) -> FakeCloudService::Reply {
        cJSON* result = cJSON_CreateObject();
        cJSON_AddStringToObject(result, "tag", tag);
        cJSON_AddStringToObject(result, "uid", request.StringMember("uid").c_str());
        cJSON* results = cJSON_CreateArray();
        cJSON_AddItemToArray(results, result);
        return FakeCloudService::StatusReply(200, results);
    };
}

TEST(FakeCloudServiceTest, FramedRequestsAreRoutedAnsweredAndRecorded) {
    FakeCloudService service(FakeCloudService::Options{"", false});
    service.On("1.0/url", "getinfo", Answer("url"));
    service.On("1.0/url", "getscparams", Answer("sc"));
    // Registered with an empty query, this handler answers the "getgeoinfo" case below: it serves
    // the path whatever the query.
    service.On("1.0/ip", "", Answer("ip"));
    auto client = ConnectTo(service, Carrier::Framed);
    ASSERT_TRUE(client);

    struct Case {
        const char* path;
        const char* query;
        const char* tag;
    };
    const Case cases[] = {{"1.0/url", "getinfo", "url"},
                          {"1.0/url", "getscparams", "sc"},
                          {"1.0/ip", "getgeoinfo", "ip"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_EQ(client->Send(Frame(c.path, Envelope(c.query)), kWaitMs), Result::Ok);
        std::string length, payload;
        ASSERT_EQ(client->ReadExactly(4, &length, kWaitMs), Result::Ok);
        // Two bytes are enough for these short replies, and the next line checks that the upper
        // two are zero. The "url" reply is 52 bytes long, so its prefix is 00 00 00 34.
        size_t n = (size_t(uint8_t(length[2])) << 8) | uint8_t(length[3]);
        ASSERT_EQ(length.substr(0, 2), std::string(2, '\0'));
        ASSERT_EQ(client->ReadExactly(n, &payload, kWaitMs), Result::Ok);
        EXPECT_EQ(payload, std::string("{\"status\":200,\"results\":[{\"tag\":\"") + c.tag +
                               "\",\"uid\":\"uid\"}]}");
    }
    // No handler: status 400 naming the route. Then a queued fault, then normal service again.
    client->Send(Frame("1.0/app", Envelope("getinfo")), kWaitMs);
    std::string reply;
    // Takes the length prefix off the stream and discards it. ReadUntil can then stop at the first
    // "}", because this reply has just one, at its end.
    client->ReadExactly(4, &reply, kWaitMs);
    reply.clear();
    client->ReadUntil("}", &reply, kWaitMs);
    EXPECT_EQ(reply,
              "{\"status\":400,\"results\":[],\"statusdescription\":"
              "\"no handler for 1.0/app getinfo\"}");
    // Comes last on this connection, since the fault closes it.
    service.QueueFault(Fault::CloseBeforeReply);
    client->Send(Frame("1.0/url", Envelope("getinfo")), kWaitMs);
    reply.clear();
    EXPECT_EQ(client->ReadToEof(&reply, kWaitMs), Result::Ok);
    EXPECT_EQ(reply, "");

    std::vector<FakeCloudService::Request> requests = service.Requests();
    // Three routed requests, one without a handler and one cut off by the fault: requests are
    // recorded even when no normal answer goes out.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].carrier, Carrier::Framed);
    EXPECT_EQ(requests[0].path, "1.0/url");
    EXPECT_EQ(requests[0].query, "getinfo");
    EXPECT_EQ(requests[0].body, Envelope("getinfo"));
    EXPECT_EQ(requests[0].raw, Frame("1.0/url", Envelope("getinfo")));
    EXPECT_EQ(requests[2].StringMember("oemid"), "oem");
    // Both numbers start at 0. One connection carried all five requests, so only the sequence
    // rises.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(requests[i].connection, 0);
        EXPECT_EQ(requests[i].sequence, i);
    }
    EXPECT_EQ(service.Connections(Carrier::Framed), 1);
    EXPECT_TRUE(service.Errors().empty());
    EXPECT_EQ(service.ConfigLines(Carrier::Framed),
              "OrvexServer=" + service.address() +
                  "\nOrvexPort=" + std::to_string(service.FramedPort()) + "\n");
}

// The HTTP reply head the service writes for a request that asked for keep-alive.
std::string HttpHead(uint64_t contentLength) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(contentLength) + "\r\nConnection: keep-alive\r\n\r\n";
}

// Each case opens a new connection, because every reply ends with a close; reading to the end of
// stream then captures exactly what the service sent.
TEST(FakeCloudServiceTest, FaultsSendTheirBytesOnBothCarriers) {
    struct Case {
        const char* name;
        Fault fault;
        std::string body;
        int delayMs;
        // Everything the client reads until the service closes.
        std::string framed;
        std::string http;
    };
    // Strings with NUL bytes need an explicit size, or they would end at the first NUL. The
    // truncated case announces 6 bytes and sends 3, so the framed form is 4 + 3 = 7 bytes. The
    // oversized case announces a length with no payload after it: 0x01400001 is 20 MiB + 1 for the
    // framed carrier, while HTTP announces 1 GiB + 1.
    const Case cases[] = {
        {"close inside length", Fault::CloseInsideLength, "{}", 0, std::string(2, '\0'),
         HttpHead(2).substr(0, HttpHead(2).size() / 2)},
        {"truncated payload", Fault::TruncatedPayload, "abcdef", 0, std::string("\0\0\0\6abc", 7),
         HttpHead(6) + "abc"},
        {"oversized length", Fault::OversizedLength, "{}", 0, std::string("\x01\x40\x00\x01", 4),
         HttpHead(1073741825)},
        {"raw bytes", Fault::Raw, "HTTP/1.1 400 Bad", 0, "HTTP/1.1 400 Bad", "HTTP/1.1 400 Bad"},
        {"close before reply", Fault::CloseBeforeReply, "{}", 0, "", ""},
        {"error text, slow", Fault::None, "<error>", 300, std::string("\0\0\0\7<error>", 11),
         HttpHead(7) + "<error>"},
    };
    FakeCloudService service;
    // Atomic because the handler may run on a service thread while the test moves to the next
    // case. It points into cases, which stays in place for the whole test.
    std::atomic<const Case*> current{nullptr};
    service.OnAny([&](const FakeCloudService::Request&) {
        const Case* c = current.load();
        FakeCloudService::Reply reply(c->body);
        reply.fault = c->fault;
        reply.delayMs = c->delayMs;
        // Needed for the case without a fault, where ReadToEof would otherwise wait on an open
        // connection.
        reply.closeAfter = true;
        return reply;
    });
    std::vector<Carrier> carriers = {Carrier::Framed};
    if (service.HasHttp()) carriers.push_back(Carrier::Http);
    for (Carrier carrier : carriers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(FakeCloudService::CarrierName(carrier)) + ": " + c.name);
            current = &c;
            auto client = ConnectTo(service, carrier);
            ASSERT_TRUE(client);
            // Taken before the send so that the measured time includes the whole delay. Only the
            // 300 ms case makes a real demand.
            auto start = std::chrono::steady_clock::now();
            client->Send(carrier == Carrier::Framed
                             ? Frame("1.0/url", "{}")
                             : "POST /1.0/url HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
                         kWaitMs);
            std::string got;
            EXPECT_EQ(client->ReadToEof(&got, kWaitMs), Result::Ok);
            EXPECT_EQ(got, carrier == Carrier::Framed ? c.framed : c.http);
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(c.delayMs));
        }
        EXPECT_EQ(service.Connections(carrier), 6);
    }
    // Six requests in all with the framed carrier alone, twelve when HTTP is available too.
    EXPECT_EQ(service.RequestCount(), 6 * carriers.size());
    EXPECT_TRUE(service.Errors().empty());
}

TEST(FakeCloudServiceTest, HttpAndHttpsPostsWithKeepAliveAndErrorStatus) {
    FakeCloudService service;
    if (!service.HasHttp()) GTEST_SKIP() << "HTTP ports not available: " << service.HttpError();
    service.On("1.0/url", "getinfo", Answer("url"));
    // The body is plain text rather than JSON, and the status and reason replace the defaults.
    // "internal trouble" is 16 characters, the Content-Length expected below.
    service.On("1.0/file", "getinfo", [](const FakeCloudService::Request&) {
        FakeCloudService::Reply reply("internal trouble");
        reply.httpStatus = 500;
        reply.httpReason = "Internal Server Error";
        return reply;
    });
    // The JSON body that every post in this test sends.
    const std::string url = Envelope("getinfo");
    auto post = [&](const char* path, const char* connection) {
        return std::string("POST /") + path + " HTTP/1.1\r\nHost: " + service.address() +
               "\r\nConnection: " + connection +
               "\r\nContent-Length: " + std::to_string(url.size()) + "\r\n\r\n" + url;
    };
    const std::string okBody = "{\"status\":200,\"results\":[{\"tag\":\"url\",\"uid\":\"uid\"}]}";

    auto plain = ConnectTo(service, Carrier::Http);
    ASSERT_TRUE(plain);
    plain->Send(post("1.0/url", "keep-alive"), kWaitMs);
    std::string head, body;
    // The connection stays open after this reply, so the head is read up to its blank line and the
    // body by its exact length; reading to the end of stream would not finish.
    ASSERT_EQ(plain->ReadUntil("\r\n\r\n", &head, kWaitMs), Result::Ok);
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(okBody.size()) + "\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_EQ(plain->ReadExactly(okBody.size(), &body, kWaitMs), Result::Ok);
    EXPECT_EQ(body, okBody);
    // The same connection serves the next request; "close" ends it after the reply.
    plain->Send(post("1.0/file", "close"), kWaitMs);
    std::string rest;
    EXPECT_EQ(plain->ReadToEof(&rest, kWaitMs), Result::Ok);
    EXPECT_EQ(rest,
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
              "Content-Length: 16\r\nConnection: close\r\n\r\ninternal trouble");

    auto tls = ConnectTo(service, Carrier::Https);
    ASSERT_TRUE(tls);
    // The handshake must succeed before the request goes out on this socket.
    ASSERT_TRUE(tls->StartTlsClient(TestCa::Get().CaDir(), service.address(), kWaitMs))
        << tls->LastError();
    tls->Send(post("1.0/url", "close"), kWaitMs);
    rest.clear();
    EXPECT_EQ(tls->ReadToEof(&rest, kWaitMs), Result::Ok);
    // Only the tail is compared: the head was checked on the plain carrier.
    EXPECT_EQ(rest.substr(rest.size() - okBody.size()), okBody);

    std::vector<FakeCloudService::Request> requests = service.Requests();
    // Two requests on the plain connection and one over TLS, listed in the order sent.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].carrier, Carrier::Http);
    EXPECT_EQ(requests[0].raw, post("1.0/url", "keep-alive"));
    EXPECT_EQ(requests[0].body, url);
    EXPECT_EQ(requests[1].path, "1.0/file");
    // Second request on the kept-alive connection, counted from 0.
    EXPECT_EQ(requests[1].sequence, 1);
    EXPECT_EQ(requests[2].carrier, Carrier::Https);
    EXPECT_EQ(requests[2].query, "getinfo");
    EXPECT_TRUE(service.Errors().empty());
}

// The program answered --help with "--help is not a JSON object": it has a usage text, on
// standard output for --help and on standard error with exit code 2 for words it does not know.
TEST(FakeCloudServiceTest, ProgramPrintsItsUsage) {
    const std::string program = ORVEX_BINARY_DIR "/tests/support/fake_cloud_service";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "fake_cloud_service not built";
    TempDir dir;
    // An empty JSON object is enough here, as each case ends in the usage text.
    const std::string answers = dir.Write("answers.json", "{}");
    const struct {
        const char* name;
        std::vector<std::string> words;
        int exitCode;
    } cases[] = {
        {"--help", {"--help"}, 0},
        {"-h", {"-h"}, 0},
        {"--help after the answers", {answers, "--http", "--help"}, 0},
        {"no words", {}, 2},
        {"an option in place of the answers", {"--http"}, 2},
        {"an unknown option", {answers, "--colour"}, 2},
        {"--address without its value", {answers, "--address"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOutcome outcome = RunBuiltProgram(program, c.words, dir.path());
        // The exit code means something only if the program ended by itself.
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
        // With a start position of 0, rfind can match only at the beginning, so nothing may be
        // printed ahead of the usage text.
        EXPECT_EQ(outcome.output.rfind("usage: fake_cloud_service ANSWERS.json", 0), 0u)
            << outcome.output;
        EXPECT_NE(outcome.output.find("fake_cloud_service --help"), std::string::npos);
    }
}

}  // namespace
}  // namespace OrvexTest
