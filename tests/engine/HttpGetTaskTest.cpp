/*
 * Downloads files with HttpGetTask from nginx or from a scripted peer and checks what the caller's
 * request holds afterwards. Fetch stores a CallbackRecord in the request's context, lets a
 * DownloadLibrary run the task, and copies the outcome into a Fetched; Record is the callback that
 * finds the CallbackRecord again. The parameterised suites repeat their tests for several run
 * modes, one of them also for both schemes. The shut-down test submits its task directly, because
 * it has to stop the library while the download is still under way.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "core/PeerText.h"
#include "engine/HttpGetTask.h"
#include "tests/engine/DownloadFixture.h"

namespace OrvexTest {
namespace {

using Orvex::HttpGetRequest;
using Orvex::HttpGetTask;

// The cast is valid only because each request given this callback has a CallbackRecord as its
// context.
void Record(HttpGetRequest* request, bool success) {
    static_cast<CallbackRecord*>(request->context)->Called(success, request->url);
}

// Fetches url in library's mode into a fresh request; the request afterwards.
struct Fetched {
    bool success = false;
    int calls = 0;
    // Starts as pending, which is neither outcome the tests expect, and is replaced by the
    // request's status in Fetch.
    Orvex::LookupStatus status = Orvex::StatusPending;
    std::string data;  // with its NUL, when there is one
};

// The task works on the addresses of these two locals, so Run has to be finished with the task
// before Fetch returns.
Fetched Fetch(DownloadLibrary& library, const std::string& url) {
    HttpGetRequest request;
    CallbackRecord record;
    request.url = url;
    request.context = &record;
    library.Run(new HttpGetTask(&request, &Record), record);
    Fetched fetched;
    fetched.calls = record.calls();
    fetched.success = record.success();
    fetched.status = request.status;
    // Copies by iterators, so NUL bytes inside the body and the one at its end are kept.
    fetched.data.assign(request.data.begin(), request.data.end());
    return fetched;
}

// Covers an empty body, a small one, exactly 32768 bytes, and two larger ones (229499 and 5242897
// bytes) that are not multiples of 32768.
const size_t kSizes[] = {0, 300, 32768, 32768 * 7 + 123, 5 * 1024 * 1024 + 17};

class HttpGetNginxNativeOnly : public ::testing::TestWithParam<std::tuple<RunMode, bool>> {};

TEST_P(HttpGetNginxNativeOnly, BodiesArriveWholeWithATrailingNul) {
    bool https = std::get<1>(GetParam());
    NginxFixture nginx;
    ORVEX_REQUIRE_NGINX(nginx);
    // One library serves all sizes, so each later download runs after others have already finished
    // in it.
    DownloadLibrary library(std::get<0>(GetParam()));
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string bytes = PatternBytes(size);
        std::string name = "rtu/" + std::to_string(size);
        nginx.WriteFile(name, bytes);
        Fetched fetched = Fetch(library, nginx.Url(name, https));
        EXPECT_EQ(fetched.calls, 1);
        EXPECT_TRUE(fetched.success);
        EXPECT_EQ(fetched.status, Orvex::StatusCloud);
        // The data is one byte longer than the file: 300 bytes arrive as 301, and an empty file as
        // a single NUL.
        ASSERT_EQ(fetched.data.size(), size + 1);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
        EXPECT_TRUE(fetched.data.compare(0, size, bytes) == 0) << "content differs";
        EXPECT_EQ(fetched.data.back(), '\0');
    }
}

TEST_P(HttpGetNginxNativeOnly, NotFoundFails) {
    NginxFixture nginx;
    ORVEX_REQUIRE_NGINX(nginx);
    DownloadLibrary library(std::get<0>(GetParam()));
    Fetched fetched = Fetch(library, nginx.Url("missing", std::get<1>(GetParam())));
    EXPECT_EQ(fetched.calls, 1);
    EXPECT_FALSE(fetched.success);
    EXPECT_EQ(fetched.status, Orvex::StatusFailed);
    // Not even the NUL is there, which tells a failed download from an empty file, whose data has
    // size 1. The server's error page is not passed on either.
    EXPECT_TRUE(fetched.data.empty());
}

INSTANTIATE_TEST_SUITE_P(ModesAndSchemes, HttpGetNginxNativeOnly, EveryModeAndScheme(),
                         ModeAndSchemeName);

class HttpGetModes : public ::testing::TestWithParam<RunMode> {};

TEST_P(HttpGetModes, SchemeInCapitalsIsTlsOnPort443NativeOnly) {
    NginxFixture nginx;
    ORVEX_REQUIRE_NGINX(nginx);
    DownloadLibrary library(GetParam());
    nginx.WriteFile("a", "over TLS");
    // The URL names no port, so the capital scheme alone must select both TLS and port 443.
    Fetched fetched = Fetch(library, "HTTPS://" + nginx.address() + "/a");
    EXPECT_TRUE(fetched.success);
    // The text has 8 characters; the length of 9 takes in the literal's own NUL, matching the one
    // the task appends.
    EXPECT_EQ(fetched.data, std::string("over TLS", 9));
}

TEST_P(HttpGetModes, UntrustedCertificateFailsNativeOnly) {
    NginxFixture::Options options;
    options.certSet = TestCa::CertSet::UntrustedLocalhost;
    NginxFixture nginx(options);
    ORVEX_REQUIRE_NGINX(nginx);
    DownloadLibrary library(GetParam());
    // The file does exist, so a missing page cannot be the cause of the failure.
    nginx.WriteFile("a", "from an impostor");
    Fetched fetched = Fetch(library, nginx.Url("a", true));
    EXPECT_EQ(fetched.calls, 1);
    EXPECT_EQ(fetched.status, Orvex::StatusFailed);
    EXPECT_TRUE(fetched.data.empty());
}

TEST_P(HttpGetModes, BodyCutShortFailsWithoutPadding) {
    // Promises 1000 bytes, sends 600 and closes. The request must fail with no data, neither the
    // 600 bytes nor a buffer filled up to 1000.
    PortPeer peer(ScriptedPeer::Script()
                      .ReadUntil()
                      .Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + PatternBytes(600))
                      .Close(),
                  false);
    ORVEX_REQUIRE_PEER(peer);
    DownloadLibrary library(GetParam());
    Fetched fetched = Fetch(library, "http://" + peer.get()->address() + "/rtu.txt");
    EXPECT_EQ(fetched.calls, 1);
    EXPECT_FALSE(fetched.success);
    EXPECT_EQ(fetched.status, Orvex::StatusFailed);
    EXPECT_TRUE(fetched.data.empty());
    // Compares the complete request, so an added, missing or reordered header fails the test.
    EXPECT_EQ(peer.get()->Received(0), "GET /rtu.txt HTTP/1.1\r\nHost: " + peer.get()->address() +
                                           "\r\nConnection: close\r\n\r\n");
}

TEST_P(HttpGetModes, UnusableLocationIsRefusedBeforeAnythingIsSent) {
    PortPeer peer(ScriptedPeer::Script().ReadUntil().Send("HTTP/1.1 200 OK\r\n\r\n"), false);
    ORVEX_REQUIRE_PEER(peer);
    const std::string host = peer.get()->address();
    // In turn: a line break that would add a header, a NUL in the path, no path, and no host. The
    // NUL case needs its explicit length of 4, or the string would end at "/a" and be a usable
    // URL.
    const std::string urls[] = {
        "http://" + host + "/a\r\nX-Evil: 1",
        "http://" + host + std::string("/a\0b", 4),
        "https://" + host,
        "http:///a",
    };
    DownloadLibrary library(GetParam());
    for (const std::string& url : urls) {
        SCOPED_TRACE(Orvex::PeerText(url));
        Fetched fetched = Fetch(library, url);
        EXPECT_EQ(fetched.calls, 1);
        EXPECT_FALSE(fetched.success);
        EXPECT_EQ(fetched.status, Orvex::StatusFailed);
    }
    // The peer would have answered 200, so only the connection count proves that the refusal came
    // before any connecting.
    EXPECT_EQ(peer.get()->Connections(), 0);
}

TEST(HttpGetTask, EventModeFailsAServerThatNeverAnswers) {
    // The peer reads the request and then stays silent for kWaitMs, so the library's own short
    // timeout has to end the download.
    PortPeer peer(ScriptedPeer::Script().ReadUntil().Pause(kWaitMs), false);
    ORVEX_REQUIRE_PEER(peer);
    DownloadLibrary library(RunMode::Event, kShortTimeoutSeconds);
    Fetched fetched = Fetch(library, "http://" + peer.get()->address() + "/rtu.txt");
    EXPECT_EQ(fetched.calls, 1);
    EXPECT_EQ(fetched.status, Orvex::StatusFailed);
}

TEST(HttpGetTask, ShutdownStopsATrickledBodyOnAWorker) {
    PortPeer peer(TricklingBody(), false);
    ORVEX_REQUIRE_PEER(peer);
    // Declared before the library, so both outlive it: the task may still use them while the
    // library shuts down.
    HttpGetRequest request;
    CallbackRecord record;
    request.url = "http://" + peer.get()->address() + "/rtu.txt";
    request.context = &record;
    auto library = std::make_unique<DownloadLibrary>(RunMode::Worker, kShortTimeoutSeconds);
    Orvex::TaskManager::Instance().Submit(new HttpGetTask(&request, &Record));
    // Waits until the peer has received something, so that the shut-down interrupts a running
    // download and not one still queued.
    ASSERT_TRUE(peer.get()->WaitForReceived(0, 1, kWaitMs));
    EXPECT_LT(ShutdownMs(library), kMaxShutdownMs);
    // Shut-down may end the task with or without a callback, but never with two, and the cut-off
    // download must not be reported as a success.
    EXPECT_LE(record.calls(), 1);
    EXPECT_NE(request.status, Orvex::StatusCloud);
}

INSTANTIATE_TEST_SUITE_P(Modes, HttpGetModes, ModesOnThisThread(), ModeName);

}  // namespace
}  // namespace OrvexTest
