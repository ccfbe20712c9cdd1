// Shared pieces of the download tests: the ways a download task is run (blocking on this
// thread, on a worker thread, in event mode on a SelectPoll, synchronously while a poller is
// set), the library started for one test and shut down after it, what a task's callback reported
// (it outlives the task), and file contents of a given size.
#ifndef ORVEX_TESTS_ENGINE_DOWNLOADFIXTURE_H
#define ORVEX_TESTS_ENGINE_DOWNLOADFIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "engine/Task.h"
#include "engine/TaskManager.h"
#include "orvex/Frame.h"
#include "orvex/Poll.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/AddressLock.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/ScriptedPeer.h"

namespace OrvexTest {

enum class RunMode {
    Blocking,             // no poller, no threads: Submit runs the task to its end
    Worker,               // a thread of the pool runs it
    Event,                // the SelectPoll loop on this thread drives it
    BlockingUnderPoller,  // Execute on this thread while a poller is set
};

inline const char* RunModeName(RunMode mode) {
    switch (mode) {
        case RunMode::Blocking:
            return "Blocking";
        case RunMode::Worker:
            return "Worker";
        case RunMode::Event:
            return "Event";
        case RunMode::BlockingUnderPoller:
            return "BlockingUnderPoller";
    }
    return "?";
}

// Test names for the parameterised download tests.
inline std::string ModeAndSchemeName(
    const ::testing::TestParamInfo<std::tuple<RunMode, bool>>& info) {
    return std::string(RunModeName(std::get<0>(info.param))) +
           (std::get<1>(info.param) ? "Https" : "Http");
}
inline std::string ModeName(const ::testing::TestParamInfo<RunMode>& info) {
    return RunModeName(info.param);
}
// Every mode, with plain HTTP and with TLS.
inline auto EveryModeAndScheme() {
    return ::testing::Combine(::testing::Values(RunMode::Blocking, RunMode::Worker, RunMode::Event,
                                                RunMode::BlockingUnderPoller),
                              ::testing::Bool());
}
// The modes that run on the test's own thread.
inline auto ModesOnThisThread() {
    return ::testing::Values(RunMode::Blocking, RunMode::Event, RunMode::BlockingUnderPoller);
}

// What a task's callback reported; shared with the test, read after the task is gone.
class CallbackRecord {
  public:
    void Called(bool success, const std::string& detail) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_success = success;
        m_detail = detail;
        m_changed.notify_all();
    }
    int calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool success() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_success;
    }
    std::string detail() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_detail;
    }
    bool WaitForCall(int timeoutMs = kWaitMs) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_calls > 0; });
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_calls = 0;
    bool m_success = false;
    std::string m_detail;
};

// The library started with short time-outs and the test CA for one test, in the given mode, and
// shut down (poller cleared, settings restored) afterwards.
class DownloadLibrary {
  public:
    // Socket time-outs: generous where a download should succeed on a busy machine; tests of
    // a stalled peer pass kShortTimeoutSeconds.
    static constexpr uint16_t kSuccessTimeoutSeconds = kWaitMs / 1000;

    explicit DownloadLibrary(RunMode mode, uint16_t timeoutSeconds = kSuccessTimeoutSeconds)
        : m_mode(mode), m_config(Config(mode, timeoutSeconds)) {
        Orvex::Initialize();
        if (mode == RunMode::Event || mode == RunMode::BlockingUnderPoller)
            Orvex::SetPoller(&m_poll);
    }
    ~DownloadLibrary() {
        Orvex::Shutdown();
        Orvex::SetPoller(nullptr);
    }
    DownloadLibrary(const DownloadLibrary&) = delete;
    DownloadLibrary& operator=(const DownloadLibrary&) = delete;

    // Runs task to its end in this mode and waits for its callback; false when none came.
    bool Run(Orvex::Task* task, const CallbackRecord& record) {
        Orvex::TaskManager& manager = Orvex::TaskManager::Instance();
        switch (m_mode) {
            case RunMode::Blocking:
            case RunMode::Worker:
                manager.Submit(task);
                break;
            case RunMode::Event:
                manager.Submit(task);
                RunLoopUntil(m_poll,
                             [&] { return record.calls() > 0 && !manager.HasPendingTasks(); });
                break;
            case RunMode::BlockingUnderPoller: {
                std::unique_ptr<Orvex::Task> owned(task);
                manager.Execute(task);
                break;
            }
        }
        bool called = record.WaitForCall();
        // The task is gone (or finished) once the manager has nothing left; no second call
        // may follow.
        if (m_mode == RunMode::Worker) {
            for (int i = 0; i < kWaitMs / 5 && manager.HasPendingTasks(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return called;
    }

    Orvex::SelectPoll& poll() { return m_poll; }

  private:
    static Orvex::ConfigData Config(RunMode mode, uint16_t timeoutSeconds) {
        // No service is asked: the pooled connections open deferred and stay unused.
        Orvex::ConfigData data = EngineConfig("127.0.0.1", 9);
        data.ThreadPoolSize = mode == RunMode::Worker ? 1 : 0;
        data.RcvTimeout = data.SndTimeout = timeoutSeconds;
        return data;
    }

    RunMode m_mode;
    ScopedConfig m_config;
    Orvex::SelectPoll m_poll;
};

// size bytes that differ from position to position, so that a lost or doubled piece shows.
inline std::string PatternBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

// Announces a body of 5000 bytes, sends 100 of them and then one more every 250 ms for 15 s:
// every read brings a byte well within any receive time-out, and the transfer outlasts the test.
inline ScriptedPeer::Script TricklingBody() {
    ScriptedPeer::Script script;
    script.ReadUntil().Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + PatternBytes(100));
    for (int i = 0; i < 60; ++i) script.Send("x").Pause(250);
    return script.Close();
}

// How long the library takes to shut down, in milliseconds.
inline int64_t ShutdownMs(std::unique_ptr<DownloadLibrary>& library) {
    const auto start = std::chrono::steady_clock::now();
    library.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Shutdown in thread mode stops a transfer on a worker within about one receive time-out.
constexpr int64_t kMaxShutdownMs = 5000;

// A scripted peer on port 80 (or 443 with TLS) of a loopback address of its own, where the
// download tasks connect: 127.0.1.1 to 127.0.1.15, the first that no other test process holds.
class PortPeer {
  public:
    PortPeer(ScriptedPeer::Script script, bool tls) {
        for (int last = 1; last <= 15 && !m_peer; ++last) {
            std::string address = "127.0.1." + std::to_string(last);
            if (!m_lock.TryLock(address)) continue;
            ScriptedPeer::Options options;
            options.address = address;
            options.port = tls ? 443 : 80;
            options.tls = tls;
            try {
                m_peer.reset(new ScriptedPeer(script, options));
            } catch (const std::runtime_error& error) {
                m_error = error.what();
                m_lock.Unlock();
            }
        }
    }
    // Null when no address could be had; Error() then says why.
    ScriptedPeer* get() const { return m_peer.get(); }
    const std::string& Error() const { return m_error; }

  private:
    AddressLock m_lock;  // released after the peer has stopped
    std::unique_ptr<ScriptedPeer> m_peer;
    std::string m_error = "every address of 127.0.1.1 to 127.0.1.15 is held by another test";
};

// Skips the test when nginx cannot run here.
#define ORVEX_REQUIRE_NGINX(nginx) \
    if (!(nginx).IsRunning()) GTEST_SKIP() << "nginx not available: " << (nginx).Error()
#define ORVEX_REQUIRE_PEER(peer) \
    if (!(peer).get()) GTEST_SKIP() << "no loopback port for the peer: " << (peer).Error()

}  // namespace OrvexTest

#endif
