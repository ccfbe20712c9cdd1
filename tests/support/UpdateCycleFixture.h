// Shared pieces of the database update cycle tests (URL and IP): the three ways a cycle runs,
// the library started against the fake service with the database directory of one test, nginx
// serving the files, xdelta3 patches made at test time, and a snapshot of a directory to compare
// before and after. Used by one test thread; the library's threads run the cycles.
#ifndef ORVEX_TESTS_SUPPORT_UPDATECYCLEFIXTURE_H
#define ORVEX_TESTS_SUPPORT_UPDATECYCLEFIXTURE_H

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/DbDirectoryLock.h"
#include "engine/FileTask.h"
#include "orvex/Frame.h"
#include "orvex/Poll.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/AddressLock.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/StopEvent.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSocket.h"
#include "tests/support/WaitFor.h"

extern char** environ;

namespace OrvexTest {

// Sync: no threads, no poller, the call runs the whole cycle. Threaded: worker threads run its
// steps. Event: the steps run on this thread's SelectPoll loop.
enum class CycleMode { Sync, Threaded, Event };

inline std::string CycleModeName(const ::testing::TestParamInfo<CycleMode>& info) {
    switch (info.param) {
        case CycleMode::Sync:
            return "Sync";
        case CycleMode::Threaded:
            return "Threaded";
        case CycleMode::Event:
            return "Event";
    }
    return "?";
}

// Runs a program with an argument vector and waits; true when it exited with status 0.
inline bool RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What `xdelta3 -e -s old new patch` writes, made in a directory of its own.
inline std::string MakePatch(const std::string& oldBytes, const std::string& newBytes) {
    TempDir work;
    std::string oldPath = work.Write("old", oldBytes);
    std::string newPath = work.Write("new", newBytes);
    std::string patchPath = work.File("patch");
    EXPECT_TRUE(RunProgram({"xdelta3", "-e", "-s", oldPath, newPath, patchPath}));
    return ReadFile(patchPath);
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// Every file of a directory with its content, to compare before and after; the directory's
// lock file, which the first cycle makes and nothing changes, is left out.
using DirectorySnapshot = std::map<std::string, std::string>;
inline DirectorySnapshot Snapshot(const std::string& directory) {
    DirectorySnapshot files;
    for (const std::string& name : DirectoryEntries(directory)) {
        if (name != Orvex::DbDirectoryLock::kFileName)
            files[name] = ReadFile(directory + "/" + name);
    }
    return files;
}
inline std::vector<std::string> Names(const DirectorySnapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& entry : snapshot) names.push_back(entry.first);
    return names;
}

// A stand-in for xdelta3 in the test's directory: a shell script with this body.
inline std::string WriteScript(const TempDir& dir, const std::string& name,
                               const std::string& body) {
    std::string path = dir.Write(name, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

// The one download that comes to a listener (UpdateCycleTest::SilentUrl's), answered with a body
// only once the test releases it: a server that answers late. Runs one thread, joined by the
// destructor, which releases the answer first.
class LateAnswer {
  public:
    LateAnswer(LoopbackListener& listener, const std::string& body)
        : m_thread([this, &listener, body] { Serve(listener, body); }) {}
    ~LateAnswer() {
        Release();
        m_thread.join();
    }
    LateAnswer(const LateAnswer&) = delete;
    LateAnswer& operator=(const LateAnswer&) = delete;

    // The whole request has arrived and waits for its answer.
    bool RequestArrived() const { return m_arrived.load(); }
    void Release() { m_go.Signal(); }

  private:
    static constexpr int kStepMs = 10000;

    void Serve(LoopbackListener& listener, const std::string& body) {
        int fd = listener.Accept(m_go, kStepMs);
        if (fd < 0) return;
        TestSocket socket(fd);
        std::string request;
        if (socket.ReadUntil("\r\n\r\n", &request, kStepMs) != TestSocket::Result::Ok) return;
        m_arrived = true;
        m_go.Sleep(kStepMs);
        socket.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body,
                    kStepMs);
        socket.Close();
    }

    StopEvent m_go;
    std::atomic<bool> m_arrived{false};
    std::thread m_thread;
};
// True once the process is gone or only a zombie waiting for its parent.
inline bool ProcessEnded(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
}

// The files of a crash or power cut in the middle of an update that the next start must delete:
// staged downloads, the temporary file of one, patch outputs, of both cycles.
inline const std::vector<std::string>& StagingLeftovers() {
    static const std::vector<std::string> names = {
        "tq_ip_1_5_2.txt.download",
        "part_1_5_2.dif.download.part.4242.7",
        "tq_ip_1_5_2.txt.download.patched",
        "full_ovdb_5.101.db.download",
        "part_ovdb_5.101.db.download.part.1.0",
        "full_ovdb_5.101.db.download.patched",
    };
    return names;
}

// Makes the minute of the background periods one second while it lives, so that a test sees
// a loop check again in seconds.
class ShortMinutes {
  public:
    ShortMinutes() { Orvex::FileTask::SetSecondsPerMinute(1); }
    ~ShortMinutes() { Orvex::FileTask::SetSecondsPerMinute(60); }
    ShortMinutes(const ShortMinutes&) = delete;
    ShortMinutes& operator=(const ShortMinutes&) = delete;
};

// The library against the fake service (framed carrier only) and nginx, in one CycleMode, with
// a database directory of the test's own. Tests skip when nginx cannot run.
class UpdateCycleTest : public ::testing::TestWithParam<CycleMode> {
  protected:
    UpdateCycleTest() : m_service(ServiceOptions()), m_config(Quiet()) {}

    // Starts the library with the test's Config().
    void SetUp() override {
        if (!m_nginx.IsRunning()) GTEST_SKIP() << "nginx not available: " << m_nginx.Error();
        m_dbDir = m_root.File("db");
        mkdir(m_dbDir.c_str(), 0755);
        Start(Config());
    }
    void TearDown() override { Stop(); }

    // The settings of the module under test, from BaseConfig().
    virtual Orvex::ConfigData Config() const = 0;
    // Drops what a test that failed mid-cycle may have left in the module's manager and data.
    virtual void ForgetState() = 0;

    // The defaults without a log file, until the test applies its settings.
    static Orvex::ConfigData Quiet() {
        Orvex::ConfigData data;
        data.LogFile = "";
        data.LogLevel = static_cast<uint16_t>(Orvex::LogLevel());
        return data;
    }
    static FakeCloudService::Options ServiceOptions() {
        FakeCloudService::Options options;
        options.http = false;
        return options;
    }

    // The settings every cycle test starts from: the fake service, no module, the test's
    // directory, the real xdelta3, and the thread pool of the mode.
    Orvex::ConfigData BaseConfig() const {
        Orvex::ConfigData data = EngineConfig(m_service.address(), m_service.FramedPort());
        data.CloudLookups = 0;
        data.LocalDatabaseDirectory = m_dbDir;
        data.XDelta3Path = "xdelta3";
        data.ThreadPoolSize = GetParam() == CycleMode::Threaded ? 2 : 0;
        return data;
    }

    void Start(const Orvex::ConfigData& data) {
        m_config.Apply(data);
        if (GetParam() == CycleMode::Event) Orvex::SetPoller(&m_poll);
        ASSERT_TRUE(Orvex::Initialize());
    }

    // Settings change only while the library is stopped: its threads read them.
    void Restart(const Orvex::ConfigData& data) {
        Stop();
        Start(data);
    }
    void Stop() {
        Orvex::Shutdown();
        Orvex::SetPoller(nullptr);
        ForgetState();
    }

    // Starts a cycle with start() and runs it to its end: synchronously the call does it all,
    // threaded it is waited for, in event mode this thread's loop runs it.
    void RunCycle(const std::function<bool()>& start, const std::function<bool()>& idle) {
        EXPECT_TRUE(start());
        switch (GetParam()) {
            case CycleMode::Sync:
                EXPECT_TRUE(idle()) << "the cycle ran inside the call";
                break;
            case CycleMode::Threaded:
                ASSERT_TRUE(WaitFor(idle)) << "the cycle did not end";
                break;
            case CycleMode::Event:
                ASSERT_TRUE(RunLoopUntil(m_poll, idle)) << "the cycle did not end";
                break;
        }
    }

    // Runs cycle(), which must refuse what the answer names before anything is downloaded: the
    // refusal is logged, nginx serves nothing and neither directory changes.
    void ExpectRefusedBeforeAnyDownload(const std::function<void()>& cycle,
                                        const std::string& refusal) {
        const DirectorySnapshot before = Snapshot(m_dbDir);
        const std::vector<std::string> rootBefore = DirectoryEntries(m_root.path());
        const size_t requests = NginxRequests();
        CapturedLog log(1);
        cycle();
        EXPECT_TRUE(log.Contains(refusal)) << log.Text();
        EXPECT_EQ(requests, NginxRequests()) << "nothing was downloaded";
        EXPECT_EQ(before, Snapshot(m_dbDir));
        EXPECT_EQ(rootBefore, DirectoryEntries(m_root.path()));
    }

    // A stand-in for xdelta3 that writes part of its file, says it has started and then waits
    // for a child of its own (which holds its output open too) for ten minutes: a slow patch
    // program. The child's number appears under its name whole (written aside, then renamed), so
    // a test that sees the file never reads it empty.
    std::string SlowPatchProgram() {
        return WriteScript(m_root, "slow-xdelta3",
                           "echo partial > \"$5\"\necho $$ > '" + m_root.File("patch-started") +
                               "'\nsleep 600 &\necho $! > '" + m_root.File("patch-child.new") +
                               "'\nmv '" + m_root.File("patch-child.new") + "' '" +
                               m_root.File("patch-child") + "'\nwait");
    }
    // With the cycle that start() begins waiting for SlowPatchProgram, the library shuts down:
    // the program and its child are ended at once and Shutdown returns promptly. In event mode
    // the patch never holds the loop: the cycle's step has returned while the program runs.
    void ShutDownDuringASlowPatch(const std::function<bool()>& start,
                                  const std::function<bool()>& active) {
        const std::string started = m_root.File("patch-started");
        const std::string child = m_root.File("patch-child");
        EXPECT_TRUE(start());
        if (GetParam() == CycleMode::Event) {
            ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return FileExists(child); }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return FileExists(child); }));
        }
        const std::string pid = ReadFile(started).substr(0, ReadFile(started).find('\n'));
        const std::string childPid = ReadFile(child).substr(0, ReadFile(child).find('\n'));
        ASSERT_FALSE(childPid.empty());
        EXPECT_FALSE(ProcessEnded(pid)) << "the program runs while the loop is free";
        EXPECT_TRUE(active()) << "the cycle waits for the program";
        const auto before = std::chrono::steady_clock::now();
        Orvex::Shutdown();
        const auto took = std::chrono::steady_clock::now() - before;
        // The program would run for ten minutes, the limit is longer than this bound.
        EXPECT_LT(took, std::chrono::seconds(10)) << "Shutdown waited for the patch program";
        EXPECT_FALSE(active());
        EXPECT_TRUE(WaitFor([&] { return ProcessEnded(pid) && ProcessEnded(childPid); }))
            << "the program's process group is ended";
    }

    // Puts bytes on nginx under dir/name; its URL.
    std::string Serve(const std::string& dir, const std::string& name, const std::string& bytes) {
        m_nginx.WriteFile(dir + "/" + name, bytes);
        return m_nginx.Url(dir + "/" + name);
    }
    // A download URL on port 80 of a loopback address of the test's own (downloads use the
    // scheme's port), where the connection waits in the backlog and is never answered; empty
    // (with a failure) when no address is free.
    std::string SilentUrl(const std::string& path) {
        std::string error;
        for (int last = 16; last <= 31 && !m_silent.IsListening(); ++last) {
            std::string address = "127.0.1." + std::to_string(last);
            if (m_silentLock.TryLock(address) && !m_silent.Listen(address, 80, &error))
                m_silentLock.Unlock();
        }
        EXPECT_TRUE(m_silent.IsListening()) << error;
        return m_silent.IsListening() ? "http://" + m_silent.address() + "/" + path : "";
    }
    std::string DbFile(const std::string& name) const { return m_dbDir + "/" + name; }
    size_t NginxRequests() const {
        std::string log = m_nginx.AccessLog();
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    NginxFixture m_nginx;
    FakeCloudService m_service;
    TempDir m_root;
    std::string m_dbDir;
    ScopedConfig m_config;
    Orvex::SelectPoll m_poll;
    AddressLock m_silentLock;  // released after the listener has closed
    LoopbackListener m_silent;
};

}  // namespace OrvexTest

#endif
