#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/DownloadFileTask.h"
#include "engine/OffLoopStep.h"
#include "tests/engine/DownloadFixture.h"
#include "tests/engine/OffLoopGate.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

using Orvex::DownloadFileTask;

void Record(const char* filePath, void* context, bool success) {
    static_cast<CallbackRecord*>(context)->Called(success, filePath ? filePath : "(null)");
}

struct SizeCase {
    const char* name;
    size_t bytes;
};

const SizeCase kSizes[] = {
    {"empty", 0},
    {"a few bytes", 5},
    {"exactly one chunk", DownloadFileTask::kChunkBytes},
    {"many chunks", DownloadFileTask::kChunkBytes * 7 + 123},
    {"several MiB", 5 * 1024 * 1024 + 17},
};

// Downloads url to path in library's mode; the callback's outcome.
bool Download(DownloadLibrary& library, const std::string& path, const std::string& url,
              CallbackRecord& record) {
    library.Run(new DownloadFileTask(path, url, &record, &Record), record);
    EXPECT_EQ(record.calls(), 1) << url;
    if (record.calls() > 0) {
        EXPECT_EQ(record.detail(), path);
    }
    return record.success();
}

class DownloadNginxNativeOnly : public ::testing::TestWithParam<std::tuple<RunMode, bool>> {};

TEST_P(DownloadNginxNativeOnly, EverySizeArrivesByteForByte) {
    RunMode mode = std::get<0>(GetParam());
    bool https = std::get<1>(GetParam());
    NginxFixture nginx;
    ORVEX_REQUIRE_NGINX(nginx);
    DownloadLibrary library(mode);
    TempDir dir;
    for (const SizeCase& size : kSizes) {
        SCOPED_TRACE(size.name);
        std::string bytes = PatternBytes(size.bytes);
        std::string name = std::string("f") + std::to_string(size.bytes) + ".bin";
        nginx.WriteFile("db/" + name, bytes);
        CallbackRecord record;
        EXPECT_TRUE(Download(library, dir.File(name), nginx.Url("db/" + name, https), record));
        EXPECT_TRUE(ReadFile(dir.File(name)) == bytes) << "content differs";
        EXPECT_TRUE(FileExists(dir.File(name)));
    }
    EXPECT_EQ(DirectoryEntries(dir.path()).size(), sizeof kSizes / sizeof kSizes[0]);
}

TEST_P(DownloadNginxNativeOnly, NotFoundLeavesNoFileAndAnExistingOneAsItWas) {
    RunMode mode = std::get<0>(GetParam());
    bool https = std::get<1>(GetParam());
    NginxFixture nginx;
    ORVEX_REQUIRE_NGINX(nginx);
    DownloadLibrary library(mode);
    TempDir dir;
    CallbackRecord fresh;
    EXPECT_FALSE(Download(library, dir.File("new.bin"), nginx.Url("missing", https), fresh));
    EXPECT_FALSE(FileExists(dir.File("new.bin")));

    std::string kept = dir.Write("kept.bin", "the good old database");
    CallbackRecord existing;
    EXPECT_FALSE(Download(library, kept, nginx.Url("missing", https), existing));
    EXPECT_EQ(ReadFile(kept), "the good old database");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"kept.bin"});
}

INSTANTIATE_TEST_SUITE_P(ModesAndSchemes, DownloadNginxNativeOnly, EveryModeAndScheme(),
                         ModeAndSchemeName);

class DownloadModes : public ::testing::TestWithParam<RunMode> {};

TEST_P(DownloadModes, SchemeInCapitalsIsTlsOnPort443NativeOnly) {
    NginxFixture nginx;
    ORVEX_REQUIRE_NGINX(nginx);
    DownloadLibrary library(GetParam());
    TempDir dir;
    nginx.WriteFile("a.txt", "over TLS");
    CallbackRecord record;
    EXPECT_TRUE(
        Download(library, dir.File("a.txt"), "HTTPS://" + nginx.address() + "/a.txt", record));
    EXPECT_EQ(ReadFile(dir.File("a.txt")), "over TLS");
}

TEST_P(DownloadModes, UntrustedCertificateFailsAndKeepsTheOldFileNativeOnly) {
    NginxFixture::Options options;
    options.certSet = TestCa::CertSet::UntrustedLocalhost;
    NginxFixture nginx(options);
    ORVEX_REQUIRE_NGINX(nginx);
    DownloadLibrary library(GetParam());
    TempDir dir;
    nginx.WriteFile("a.txt", "from an impostor");
    std::string kept = dir.Write("a.txt", "trusted bytes");
    CallbackRecord record;
    EXPECT_FALSE(Download(library, kept, nginx.Url("a.txt", true), record));
    EXPECT_EQ(ReadFile(kept), "trusted bytes");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST_P(DownloadModes, BodyCutShortFailsAndKeepsTheOldFile) {
    std::string body = PatternBytes(400);
    PortPeer peer(ScriptedPeer::Script()
                      .ReadUntil()
                      .Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body)
                      .Pause(50)
                      .Send(body)
                      .Close(),
                  false);
    ORVEX_REQUIRE_PEER(peer);
    DownloadLibrary library(GetParam());
    TempDir dir;
    std::string kept = dir.Write("db.bin", "complete old file");
    CallbackRecord record;
    EXPECT_FALSE(Download(library, kept, "http://" + peer.get()->address() + "/db.bin", record));
    EXPECT_EQ(ReadFile(kept), "complete old file");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"db.bin"});
    // The request as sent: the target, the host without a port, and a connection not kept.
    EXPECT_EQ(peer.get()->Received(0), "GET /db.bin HTTP/1.1\r\nHost: " + peer.get()->address() +
                                           "\r\nConnection: close\r\n\r\n");
}

TEST_P(DownloadModes, UnusableLocationIsRefusedBeforeAnythingIsSent) {
    PortPeer peer(ScriptedPeer::Script().ReadUntil().Send("HTTP/1.1 200 OK\r\n\r\n"), false);
    ORVEX_REQUIRE_PEER(peer);
    const std::string host = peer.get()->address();
    struct Case {
        const char* name;
        std::string url;
        std::string file;
    } cases[] = {
        {"line feed in the path", "http://" + host + "/a\nX-Evil: 1", "out"},
        {"carriage return and line feed", "http://" + host + "/a\r\nX-Evil: 1", "out"},
        {"NUL in the path", "http://" + host + std::string("/a\0b", 4), "out"},
        {"control character in the host", "http://" + host + "\r/a", "out"},
        {"no host", "http:///a", "out"},
        {"no path", "http://" + host, "out"},
        {"no file path", "http://" + host + "/a", ""},
    };
    DownloadLibrary library(GetParam());
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackRecord record;
        std::string path = c.file.empty() ? "" : dir.File(c.file);
        library.Run(new DownloadFileTask(path, c.url, &record, &Record), record);
        EXPECT_EQ(record.calls(), 1);
        EXPECT_FALSE(record.success());
    }
    EXPECT_EQ(peer.get()->Connections(), 0);
    EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, DownloadModes, ModesOnThisThread(), ModeName);

TEST(DownloadFileTask, EventModeReturnsToTheLoopWhileTheBodyIsOnItsWay) {
    std::string first = PatternBytes(3000);
    std::string second = PatternBytes(5000).substr(3000);
    PortPeer peer(ScriptedPeer::Script()
                      .ReadUntil()
                      .Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + first)
                      .Pause(300)
                      .Send(second)
                      .Close(),
                  false);
    ORVEX_REQUIRE_PEER(peer);
    DownloadLibrary library(RunMode::Event);
    TempDir dir;
    CallbackRecord record;
    Orvex::TaskManager::Instance().Submit(new DownloadFileTask(
        dir.File("db.bin"), "http://" + peer.get()->address() + "/db.bin", &record, &Record));
    // The loop's own timer sees the half-written temporary file: the task did not block it.
    bool sawPartial = false;
    EXPECT_TRUE(RunLoopUntil(library.poll(), [&] {
        std::vector<std::string> names = DirectoryEntries(dir.path());
        if (record.calls() == 0 && names.size() == 1 &&
            names[0].find(".part.") != std::string::npos)
            sawPartial = true;
        return record.calls() > 0 && !Orvex::TaskManager::Instance().HasPendingTasks();
    }));
    EXPECT_TRUE(sawPartial);
    EXPECT_EQ(record.calls(), 1);
    EXPECT_TRUE(record.success());
    EXPECT_TRUE(ReadFile(dir.File("db.bin")) == PatternBytes(5000));
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"db.bin"});
}

// Announces 5000 bytes, sends 100 and then nothing for longer than any test waits.
ScriptedPeer::Script StallingAfterHeader() {
    return ScriptedPeer::Script()
        .ReadUntil()
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + PatternBytes(100))
        .Pause(kWaitMs);
}

TEST(DownloadFileTask, EventModeFailsAStalledBodyAfterTheReceiveTimeOut) {
    PortPeer peer(StallingAfterHeader(), false);
    ORVEX_REQUIRE_PEER(peer);
    DownloadLibrary library(RunMode::Event, kShortTimeoutSeconds);
    TempDir dir;
    std::string kept = dir.Write("db.bin", "old");
    CallbackRecord record;
    EXPECT_TRUE(library.Run(
        new DownloadFileTask(kept, "http://" + peer.get()->address() + "/db.bin", &record, &Record),
        record));
    EXPECT_EQ(record.calls(), 1);
    EXPECT_FALSE(record.success());
    EXPECT_EQ(ReadFile(kept), "old");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"db.bin"});
}

TEST(DownloadFileTask, ShutdownMidDownloadLeavesNoPartialFile) {
    PortPeer peer(StallingAfterHeader(), false);
    ORVEX_REQUIRE_PEER(peer);
    TempDir dir;
    CallbackRecord record;
    {
        DownloadLibrary library(RunMode::Event);
        Orvex::TaskManager::Instance().Submit(new DownloadFileTask(
            dir.File("db.bin"), "http://" + peer.get()->address() + "/db.bin", &record, &Record));
        EXPECT_TRUE(
            RunLoopUntil(library.poll(), [&] { return DirectoryEntries(dir.path()).size() == 1; }));
    }
    EXPECT_EQ(record.calls(), 0);
    EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

// The whole body at once, then the close.
ScriptedPeer::Script WholeBody(const std::string& body) {
    return ScriptedPeer::Script()
        .ReadUntil()
        .Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body)
        .Close();
}

TEST(DownloadFileTask, EventModeCommitsTheFileBesideTheLoop) {
    const std::string body = PatternBytes(20000);
    PortPeer peer(WholeBody(body), false);
    ORVEX_REQUIRE_PEER(peer);
    DownloadLibrary library(RunMode::Event);
    TempDir dir;
    const std::string kept = dir.Write("db.bin", "old");
    CallbackRecord record;
    Orvex::TaskManager& manager = Orvex::TaskManager::Instance();
    // While the commit is held the loop goes on ticking and finds the old file in place; the
    // new one replaces it whole, and only then does the callback come.
    bool calledEarly = false;
    RunInstallAtTheGate(
        library.poll(),
        [&] {
            return manager.Submit(new DownloadFileTask(
                kept, "http://" + peer.get()->address() + "/db.bin", &record, &Record));
        },
        [&] { return record.calls() > 0 && !manager.HasPendingTasks(); },
        [&] {
            const std::string now = ReadFile(kept);
            if (now == "old") {
                if (record.calls() > 0) calledEarly = true;
                return OffLoopGate::Answer::Old;
            }
            return now == body ? OffLoopGate::Answer::New : OffLoopGate::Answer::Neither;
        });
    EXPECT_FALSE(calledEarly) << "the callback came before the file was in place";
    EXPECT_EQ(record.calls(), 1);
    EXPECT_TRUE(record.success());
    EXPECT_EQ(record.detail(), kept);
    EXPECT_TRUE(ReadFile(kept) == body);
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"db.bin"});
}

// Holds every work beside the loop until it is stopped (or a generous bound has passed).
struct HeldUntilStopped {
    std::atomic<int> arrived{0};
    std::atomic<bool> sawStop{false};

    static void Enter(void* arg, const std::atomic<bool>& stop) {
        HeldUntilStopped& self = *static_cast<HeldUntilStopped*>(arg);
        ++self.arrived;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!stop.load() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        self.sawStop = stop.load();
    }
};

TEST(DownloadFileTask, ShutdownDuringTheCommitKeepsTheOldFileAndNoStagedOne) {
    PortPeer peer(WholeBody(PatternBytes(20000)), false);
    ORVEX_REQUIRE_PEER(peer);
    TempDir dir;
    const std::string kept = dir.Write("db.bin", "old");
    CallbackRecord record;
    HeldUntilStopped held;
    auto library = std::make_unique<DownloadLibrary>(RunMode::Event);
    Orvex::OffLoopStep::SetStartHook(&HeldUntilStopped::Enter, &held);
    Orvex::TaskManager::Instance().Submit(new DownloadFileTask(
        kept, "http://" + peer.get()->address() + "/db.bin", &record, &Record));
    EXPECT_TRUE(RunLoopUntil(library->poll(), [&] { return held.arrived.load() > 0; }));
    // The task goes with the library while its commit is held.
    library.reset();
    Orvex::OffLoopStep::SetStartHook(nullptr, nullptr);
    EXPECT_TRUE(held.sawStop.load()) << "the shut-down did not stop the commit";
    EXPECT_EQ(record.calls(), 0);
    EXPECT_EQ(ReadFile(kept), "old");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"db.bin"});
}

TEST(DownloadFileTask, ShutdownStopsATrickledDownloadOnAWorker) {
    PortPeer peer(TricklingBody(), false);
    ORVEX_REQUIRE_PEER(peer);
    TempDir dir;
    CallbackRecord record;
    auto library = std::make_unique<DownloadLibrary>(RunMode::Worker, kShortTimeoutSeconds);
    Orvex::TaskManager::Instance().Submit(new DownloadFileTask(
        dir.File("db.bin"), "http://" + peer.get()->address() + "/db.bin", &record, &Record));
    ASSERT_TRUE(WaitFor([&] { return DirectoryEntries(dir.path()).size() == 1; }));
    EXPECT_LT(ShutdownMs(library), kMaxShutdownMs);
    EXPECT_LE(record.calls(), 1);
    EXPECT_FALSE(record.success());
    EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

TEST(DownloadFileTask, SubmittedWhileTheLibraryIsDownCallsBackOnce) {
    CallbackRecord record;
    TempDir dir;
    Orvex::TaskManager::Instance().Submit(
        new DownloadFileTask(dir.File("x"), "http://127.0.1.1/x", &record, &Record));
    EXPECT_EQ(record.calls(), 1);
    EXPECT_FALSE(record.success());
    EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

}  // namespace
}  // namespace OrvexTest
