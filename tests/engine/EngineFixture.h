// Shared pieces of the engine tests: the configuration a test runs with (restored afterwards), a
// small lookup task with a query of its own ("ping" on "1.0/test") that follows the library's
// task pattern, the record of what the task did (which outlives the task), and a way to run a
// SelectPoll loop on the test's thread until a condition holds.
#ifndef ORVEX_TESTS_ENGINE_ENGINEFIXTURE_H
#define ORVEX_TESTS_ENGINE_ENGINEFIXTURE_H

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/Configuration.h"
#include "engine/Query.h"
#include "engine/ReplyStep.h"
#include "engine/Task.h"
#include "net/TCPConnection.h"
#include "orvex/ConfigData.h"
#include "orvex/Frame.h"
#include "orvex/Log.h"
#include "orvex/Poll.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TestCa.h"

namespace OrvexTest {

constexpr uint16_t kShortTimeoutSeconds = 1;
constexpr int kWaitMs = 10000;

// Settings for a test against the fake service: short time-outs, no module, nothing logged to a
// file, the log level as it is.
inline Orvex::ConfigData EngineConfig(const std::string& server, uint16_t port) {
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = static_cast<uint16_t>(Orvex::LogLevel());
    data.OrvexServer = server;
    data.OrvexPort = port;
    data.RcvTimeout = kShortTimeoutSeconds;
    data.SndTimeout = kShortTimeoutSeconds;
    data.CACertPath = TestCa::Get().CaDir();
    data.ThreadPoolSize = 0;
    data.ConnectionPoolSize = 2;
    data.EnableUrl = data.EnableIp = data.EnableMd5 = data.EnablePhishing = 0;
    data.EnableMobile = data.EnableCDB = data.EnableZadurOzezo = 0;
    data.EnableUrlDb = data.EnableIpDb = 0;
    data.EnableProxy = 0;
    data.OEM = "oem-secret";
    data.Device = "device-secret";
    data.UID = "uid-secret";
    return data;
}

// Applies settings for one test and puts the defaults back (without a log file) afterwards.
class ScopedConfig {
  public:
    explicit ScopedConfig(const Orvex::ConfigData& data) { Apply(data); }
    ~ScopedConfig() {
        Orvex::ConfigData defaults;
        defaults.LogFile = "";
        defaults.LogLevel = static_cast<uint16_t>(Orvex::LogLevel());
        Orvex::Configuration::Instance().SetConfigParams(defaults);
    }
    void Apply(const Orvex::ConfigData& data) {
        Orvex::Configuration::Instance().SetConfigParams(data);
    }
};

// Threads of this process, from /proc.
inline int ThreadCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// A loopback port with nothing listening on it.
inline uint16_t ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// What a PingTask did; shared with the test so that it can be read after the task is gone.
class PingOutcome {
  public:
    void Callback(int32_t status) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_callbacks;
            m_status = status;
            hook = m_onCallback;
        }
        m_changed.notify_all();
        if (hook) hook();
    }
    void Destroyed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_destroyed;
        m_changed.notify_all();
    }
    void Ran() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ran;
    }
    int callbacks() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callbacks;
    }
    int32_t status() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    int destroyed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_destroyed;
    }
    int ran() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ran;
    }
    // Runs on the thread of the callback, after it is recorded.
    void OnCallback(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onCallback = std::move(hook);
    }
    bool WaitForCallbacks(int count, int timeoutMs = kWaitMs) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_callbacks >= count; });
    }
    bool WaitForDestroyed(int count, int timeoutMs = kWaitMs) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_destroyed >= count; });
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_callbacks = 0;
    int32_t m_status = Orvex::StatusPending;
    int m_destroyed = 0;
    int m_ran = 0;
    std::function<void()> m_onCallback;
};

// {"requestid": "<id>", "items": [item], envelope}; the reply's first result holds "answer".
class PingQuery : public Orvex::Query {
  public:
    PingQuery() : Query("1.0/test", "ping") {}

    bool Prepare(uint32_t requestId, const std::string& item) {
        cJSON* root = cJSON_CreateObject();
        AddRequestIdText(root, requestId);
        cJSON* items = cJSON_AddArrayToObject(root, "items");
        cJSON_AddItemToArray(items, cJSON_CreateString(item.c_str()));
        AddEnvelope(root, GetQueryTag());
        return SetRequest(root);
    }
    bool Receive() override {
        if (!Query::Receive()) return false;
        m_results = GetArray(GetRoot(), "results");
        return true;
    }
    const char* Answer() const {
        return GetString(m_results ? cJSON_GetArrayItem(m_results, 0) : nullptr, "answer");
    }

  private:
    cJSON* m_results = nullptr;
};

// A small lookup task: answered locally when asked to, otherwise by one "ping" exchange. Its
// callback (the outcome) runs exactly once on every path, as the library's lookup tasks do.
class PingTask : public Orvex::Task {
  public:
    PingTask(std::shared_ptr<PingOutcome> outcome, std::string item, bool answerLocally = false)
        : m_outcome(std::move(outcome)), m_item(std::move(item)), m_local(answerLocally) {}
    ~PingTask() override { m_outcome->Destroyed(); }

    bool Run() override {
        m_outcome->Ran();
        return Task::Run();
    }
    bool DoLocal() override {
        if (m_local) {
            Report(Orvex::StatusCache);
            SetDone(true);
        }
        return true;
    }
    bool DoNetwork() override {
        Orvex::Task::IncrementNet();
        if (!m_query.Prepare(7, m_item)) return false;
        m_query.SetProtocol(m_protocol);
        return m_query.Start(this);
    }
    void SetProtocol(Orvex::OrvexProtocol* protocol) override { m_protocol = protocol; }
    bool OnWrite() override {
        if (!m_query.Send()) {
            OnError();
            return false;
        }
        return true;
    }
    bool OnRead() override {
        // The library's reply step, so that every mode test also runs it through the restarts.
        return Orvex::ReadReply(
            *this, m_query, [this] { return m_reported; },
            [this](bool replied) {
                if (!replied) {
                    Report(Orvex::StatusFailed);
                } else {
                    Report(m_query.Answer() ? Orvex::StatusCloud : Orvex::StatusNoResult);
                }
            });
    }
    void OnError() override {
        m_query.Cancel();
        Report(Orvex::StatusFailed);
        SetDone(true);
    }

    const PingQuery& query() const { return m_query; }

  private:
    void Report(int32_t status) {
        if (m_reported) return;
        m_reported = true;
        m_outcome->Callback(status);
    }

    std::shared_ptr<PingOutcome> m_outcome;
    std::string m_item;
    bool m_local;
    bool m_reported = false;
    Orvex::OrvexProtocol* m_protocol = nullptr;
    PingQuery m_query;
};

// Answers "ping" with {"status":200,"results":[{"answer":"<first item>"}]}.
inline FakeCloudService::Reply PingAnswer(const FakeCloudService::Request& request) {
    const cJSON* items = request.Member("items");
    const cJSON* first = items ? cJSON_GetArrayItem(items, 0) : nullptr;
    cJSON* results = cJSON_CreateArray();
    cJSON* result = cJSON_CreateObject();
    cJSON_AddStringToObject(result, "answer",
                            cJSON_IsString(first) ? first->valuestring : "(none)");
    cJSON_AddItemToArray(results, result);
    return FakeCloudService::StatusReply(200, results);
}

// Runs poll's loop on this thread until done() holds or timeoutMs passed; true when done().
inline bool RunLoopUntil(Orvex::SelectPoll& poll, std::function<bool()> done,
                         int timeoutMs = kWaitMs) {
    struct Watch {
        Orvex::SelectPoll* poll;
        std::function<bool()> done;
        std::chrono::steady_clock::time_point deadline;
    } watch{&poll, std::move(done),
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)};
    if (watch.done()) return true;
    constexpr int kCheckMs = 5;
    int timer = poll.CreateTimer(
        kCheckMs,
        [](void* arg, int) {
            Watch* w = static_cast<Watch*>(arg);
            if (w->done() || std::chrono::steady_clock::now() > w->deadline) w->poll->Exit();
        },
        &watch, true);
    poll.EventLoop();
    poll.DestroyTimer(timer);
    return watch.done();
}

}  // namespace OrvexTest

#endif
