// The three ways a lookup runs, for tests of any lookup family against the fake service:
// synchronously, on worker threads, and in event mode on SelectPoll; the library started in one of
// them for one test, and a record of the host callbacks (which outlives the tasks).
#ifndef ORVEX_TESTS_SUPPORT_LOOKUPMODERUN_H
#define ORVEX_TESTS_SUPPORT_LOOKUPMODERUN_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/ConfigData.h"
#include "orvex/Frame.h"
#include "orvex/Poll.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FakeCloudService.h"

namespace OrvexTest {

// The Threaded mode carries "Threaded" in its test names, so the ThreadSanitizer build runs it.
enum class LookupMode { Sync, Threaded, Event };

inline const char* LookupModeName(LookupMode mode) {
    switch (mode) {
        case LookupMode::Sync:
            return "Sync";
        case LookupMode::Threaded:
            return "Threaded";
        case LookupMode::Event:
            return "Event";
    }
    return "?";
}

inline std::string LookupModeParamName(const ::testing::TestParamInfo<LookupMode>& info) {
    return LookupModeName(info.param);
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

// The library started in one mode for one test, and stopped again.
class LookupModeRun {
  public:
    static constexpr uint8_t kWorkers = 3;

    LookupModeRun(LookupMode mode, Orvex::ConfigData data)
        : m_mode(mode), m_config(Prepare(mode, data)) {
        if (mode == LookupMode::Event) Orvex::SetPoller(&m_poll);
        EXPECT_TRUE(Orvex::Initialize());
    }
    ~LookupModeRun() { Stop(); }

    // Shuts the library down; afterwards no callback can come any more.
    void Stop() {
        if (m_stopped) return;
        m_stopped = true;
        Orvex::Shutdown();
    }

    LookupMode mode() const { return m_mode; }
    Orvex::SelectPoll& poll() { return m_poll; }

    // Makes the lookup the way this mode does (with a callback unless synchronous) and waits
    // for its callback. Returns the function's result.
    template <typename Record>
    bool Lookup(bool (*lookup)(Record*, unsigned, void (*)(Record*, unsigned)), Record* records,
                unsigned count) {
        if (m_mode == LookupMode::Sync) return lookup(records, count, nullptr);
        CallbackLog::Instance().Forget(records);
        bool result = lookup(records, count, &RecordCallback<Record>);
        EXPECT_TRUE(WaitForCallback(records)) << "no callback";
        return result;
    }

    // The same for a lookup of one record whose callback takes that record alone.
    template <typename Record>
    bool Lookup(bool (*lookup)(Record*, void (*)(Record*)), Record* record) {
        if (m_mode == LookupMode::Sync) return lookup(record, nullptr);
        CallbackLog::Instance().Forget(record);
        bool result = lookup(record, &RecordOneCallback<Record>);
        EXPECT_TRUE(WaitForCallback(record)) << "no callback";
        return result;
    }

    // Waits for the first callback with this array; the event loop runs meanwhile in event mode.
    bool WaitForCallback(const void* records) {
        if (m_mode != LookupMode::Event) return CallbackLog::Instance().WaitForCall(records);
        return RunLoopUntil(m_poll, [records] { return CallbackLog::Instance().Calls(records); });
    }

  private:
    static Orvex::ConfigData Prepare(LookupMode mode, Orvex::ConfigData data) {
        data.ThreadPoolSize = mode == LookupMode::Threaded ? kWorkers : 0;
        return data;
    }

    LookupMode m_mode;
    ScopedConfig m_config;
    Orvex::SelectPoll m_poll;
    bool m_stopped = false;
};

// Lookups speak the framed stream only; the service then takes no HTTP ports from tests that
// need them.
inline FakeCloudService::Options FramedOnly() {
    FakeCloudService::Options options;
    options.http = false;
    return options;
}

// Copies text into a host's fixed-size field.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    memcpy(field, text.c_str(), text.size() + 1);
}

template <typename Record>
std::vector<int32_t> Statuses(const std::vector<Record>& records) {
    std::vector<int32_t> out;
    for (const Record& record : records) out.push_back(record.status);
    return out;
}

}  // namespace OrvexTest

#endif
