// Shared pieces of the URL lookup tests: the settings and records of URL lookups against the
// fake service, run in the three modes of tests/support/LookupModeRun.h, and the process-wide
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
#include "tests/support/JsonText.h"
#include "tests/support/LookupModeRun.h"
#include "url/CatList.h"
#include "url/UrlInfoTask.h"

namespace OrvexTest {

// The URL tests' names for the shared mode machinery.
using UrlMode = LookupMode;
using UrlModeRun = LookupModeRun;

inline const char* UrlModeName(UrlMode mode) {
    return LookupModeName(mode);
}

inline std::string UrlModeParamName(const ::testing::TestParamInfo<UrlMode>& info) {
    return LookupModeParamName(info);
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

// One result of a reply on "1.0/url": its "url" when url is not null, and "queries" holding the
// answer object under the query's name when answer is not empty.
inline std::string UrlResultItem(const char* query, const char* url, const std::string& answer) {
    return ResultItem("url", url, query, answer);
}

template <typename Record>
std::vector<Record> Records(const std::vector<std::string>& urls) {
    std::vector<Record> records(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) SetText(records[i].url, urls[i]);
    return records;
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
    // a queued lookup calls back once, and either way the lookup returns true: it was made.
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
            EXPECT_TRUE(result) << "made: the records tell the failure";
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
