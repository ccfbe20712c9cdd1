// Shared pieces of the URL lookup tests: the library started for URL lookups against the fake
// service in one of the three ways lookups run (synchronously, on worker threads, in event mode on
// SelectPoll), a record of the host callbacks (which outlives the tasks), and the process-wide
// URL state put back after each test.
#ifndef ORVEX_TESTS_URL_URLLOOKUPFIXTURE_H
#define ORVEX_TESTS_URL_URLLOOKUPFIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/TaskManager.h"
#include "orvex/UrlLookup.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/FakeUrlService.h"
#include "url/CatList.h"
#include "url/UrlInfoTask.h"

namespace OrvexTest {

// The Threaded mode carries "Threaded" in its test names, so the ThreadSanitizer build runs it.
enum class UrlMode { Sync, Threaded, Event };

inline const char* UrlModeName(UrlMode mode) {
    switch (mode) {
        case UrlMode::Sync:
            return "Sync";
        case UrlMode::Threaded:
            return "Threaded";
        case UrlMode::Event:
            return "Event";
    }
    return "?";
}

inline std::string UrlModeParamName(const ::testing::TestParamInfo<UrlMode>& info) {
    return UrlModeName(info.param);
}

// Every host callback, by the array it was called with.
class CallbackLog {
  public:
    struct Entry {
        int calls = 0;
        unsigned count = 0;
        std::thread::id thread;
    };

    static CallbackLog& Instance() {
        static CallbackLog log;
        return log;
    }
    void Record(const void* records, unsigned count) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Entry& entry = m_entries[records];
            ++entry.calls;
            entry.count = count;
            entry.thread = std::this_thread::get_id();
        }
        m_changed.notify_all();
    }
    Entry Get(const void* records) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_entries.find(records);
        return found == m_entries.end() ? Entry() : found->second;
    }
    int Calls(const void* records) const { return Get(records).calls; }
    bool WaitForCall(const void* records, int timeoutMs = kWaitMs) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            auto found = m_entries.find(records);
            return found != m_entries.end() && found->second.calls > 0;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }
    // Forgets the calls with this array: a new array may take the place of an old one.
    void Forget(const void* records) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(records);
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<const void*, Entry> m_entries;
};

template <typename Record>
void RecordCallback(Record* records, unsigned count) {
    CallbackLog::Instance().Record(records, count);
}

// The callback of a lookup of one record.
template <typename Record>
void RecordOneCallback(Record* record) {
    CallbackLog::Instance().Record(record, 1);
}

// The URL lookups speak the framed stream only; the service then takes no HTTP ports from tests
// that need them.
inline FakeCloudService::Options FramedOnly() {
    FakeCloudService::Options options;
    options.http = false;
    return options;
}

// Settings for URL lookups against the service: cloud lookups on, both answer caches, no URL
// database, short time-outs.
inline Orvex::ConfigData UrlConfig(const FakeCloudService& service) {
    Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
    data.EnableUrl = 1;
    data.CloudLookups = 1;
    data.UrlCacheSizeMBytes = 1;
    data.UrlRepCacheSizeMBytes = 1;
    return data;
}

// The library started in one mode for one test, and stopped again.
class UrlModeRun {
  public:
    static constexpr uint8_t kWorkers = 3;

    UrlModeRun(UrlMode mode, Orvex::ConfigData data) : m_mode(mode), m_config(Prepare(mode, data)) {
        if (mode == UrlMode::Event) Orvex::SetPoller(&m_poll);
        EXPECT_TRUE(Orvex::Initialize());
    }
    ~UrlModeRun() { Stop(); }

    // Shuts the library down; afterwards no callback can come any more.
    void Stop() {
        if (m_stopped) return;
        m_stopped = true;
        Orvex::Shutdown();
    }

    UrlMode mode() const { return m_mode; }
    Orvex::SelectPoll& poll() { return m_poll; }

    // Makes the lookup the way this mode does (with a callback unless synchronous) and waits
    // for its callback. Returns the function's result.
    template <typename Record>
    bool Lookup(bool (*lookup)(Record*, unsigned, void (*)(Record*, unsigned)), Record* records,
                unsigned count) {
        if (m_mode == UrlMode::Sync) return lookup(records, count, nullptr);
        CallbackLog::Instance().Forget(records);
        bool result = lookup(records, count, &RecordCallback<Record>);
        EXPECT_TRUE(WaitForCallback(records)) << "no callback";
        return result;
    }

    // The same for a lookup of one record whose callback takes that record alone.
    template <typename Record>
    bool Lookup(bool (*lookup)(Record*, void (*)(Record*)), Record* record) {
        if (m_mode == UrlMode::Sync) return lookup(record, nullptr);
        CallbackLog::Instance().Forget(record);
        bool result = lookup(record, &RecordOneCallback<Record>);
        EXPECT_TRUE(WaitForCallback(record)) << "no callback";
        return result;
    }

    // Waits for the first callback with this array; the event loop runs meanwhile in event mode.
    bool WaitForCallback(const void* records) {
        if (m_mode != UrlMode::Event) return CallbackLog::Instance().WaitForCall(records);
        return RunLoopUntil(m_poll, [records] { return CallbackLog::Instance().Calls(records); });
    }

  private:
    static Orvex::ConfigData Prepare(UrlMode mode, Orvex::ConfigData data) {
        data.ThreadPoolSize = mode == UrlMode::Threaded ? kWorkers : 0;
        return data;
    }

    UrlMode m_mode;
    ScopedConfig m_config;
    Orvex::SelectPoll m_poll;
    bool m_stopped = false;
};

// Copies text into a host's fixed-size field.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    memcpy(field, text.c_str(), text.size() + 1);
}

template <typename Record>
std::vector<Record> Records(const std::vector<std::string>& urls) {
    std::vector<Record> records(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) SetText(records[i].url, urls[i]);
    return records;
}

template <typename Record>
std::vector<int32_t> Statuses(const std::vector<Record>& records) {
    std::vector<int32_t> out;
    for (const Record& record : records) out.push_back(record.status);
    return out;
}

template <typename Record>
using LookupFunction = bool (*)(Record*, unsigned, void (*)(Record*, unsigned));

// A test against the fake service with its URL handlers; the process-wide URL state is put back
// afterwards.
class UrlServiceTest : public ::testing::TestWithParam<UrlMode> {
  protected:
    UrlServiceTest() : m_service(FramedOnly()), m_urls(m_service) {}
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset() {
        CallbackLog::Instance().Clear();
        Orvex::CatList::Instance().ClearCatList();
        Orvex::UrlInfoTask::ResetTtlSettings();
    }

    Orvex::ConfigData Config() const { return UrlConfig(m_service); }
    // The requests of one query name, in arrival order.
    std::vector<FakeCloudService::Request> RequestsOf(const std::string& query) const {
        std::vector<FakeCloudService::Request> out;
        for (const FakeCloudService::Request& request : m_service.Requests()) {
            if (request.query == query) out.push_back(request);
        }
        return out;
    }

    // The lookup of a valid and an invalid URL against a reply of status 500 and against a
    // refused connection: the valid one fails (7), the invalid one ends with the status given,
    // a queued lookup calls back once and a synchronous one without a connection returns false.
    template <typename Record>
    void ExpectFailures(LookupFunction<Record> lookup, int32_t invalidAfterReply,
                        int32_t invalidAfterRefusal) {
        for (bool refused : {false, true}) {
            SCOPED_TRACE(refused ? "refused connection" : "status 500");
            CallbackLog::Instance().Clear();
            m_urls.SetStatus(refused ? 200 : 500);
            Orvex::ConfigData data = Config();
            if (refused) {
                data.OrvexServer = "127.0.0.1";
                data.OrvexPort = ClosedPort();
            }
            UrlModeRun run(GetParam(), data);
            auto records = Records<Record>({"example.com/a", "[broken"});
            bool result = run.Lookup(lookup, records.data(), records.size());
            run.Stop();
            int32_t invalid = refused ? invalidAfterRefusal : invalidAfterReply;
            EXPECT_EQ(Statuses(records), (std::vector<int32_t>{7, invalid}));
            EXPECT_EQ(result, GetParam() != UrlMode::Sync || !refused);
            if (GetParam() != UrlMode::Sync) {
                EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 1);
            }
        }
        m_urls.SetStatus(200);
    }

    // The service closes the connection before its first reply: the request goes once more,
    // the record is answered and a queued lookup calls back once. The answer for "example.com/a"
    // must be set.
    template <typename Record>
    void ExpectRestart(LookupFunction<Record> lookup, const std::string& query) {
        m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
        UrlModeRun run(GetParam(), Config());
        auto records = Records<Record>({"example.com/a"});
        EXPECT_TRUE(run.Lookup(lookup, records.data(), records.size()));
        run.Stop();
        EXPECT_EQ(records[0].status, Orvex::StatusCloud);
        EXPECT_EQ(RequestsOf(query).size(), 2u);
        if (GetParam() != UrlMode::Sync) {
            EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 1);
        }
    }

    // Null records, a count of 0 and URL lookups off: false, no record touched, no callback,
    // nothing sent.
    template <typename Record>
    void ExpectArgumentChecks(LookupFunction<Record> lookup) {
        void (*callback)(Record*, unsigned) =
            GetParam() == UrlMode::Sync ? nullptr : &RecordCallback<Record>;
        auto records = Records<Record>({"example.com/a"});
        {
            UrlModeRun run(GetParam(), Config());
            EXPECT_FALSE(lookup(nullptr, 1, callback));
            EXPECT_FALSE(lookup(records.data(), 0, callback));
        }
        Orvex::ConfigData off = Config();
        off.EnableUrl = 0;
        {
            UrlModeRun run(GetParam(), off);
            EXPECT_FALSE(lookup(records.data(), 1, callback));
        }
        EXPECT_EQ(records[0].status, Orvex::StatusPending);
        EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 0);
        EXPECT_EQ(CallbackLog::Instance().Calls(nullptr), 0);
        EXPECT_EQ(m_service.RequestCount(), 0u);
    }

    FakeCloudService m_service;
    FakeUrlService m_urls;
};

}  // namespace OrvexTest

#endif
