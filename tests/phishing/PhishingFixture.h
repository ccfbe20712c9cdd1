// Shared pieces of the phishing tests: the library started for phishing lookups against the fake
// service in each of the three ways lookups run (LookupModeRun), records made from URL texts, and
// the requests the service received.
#ifndef ORVEX_TESTS_PHISHING_PHISHINGFIXTURE_H
#define ORVEX_TESTS_PHISHING_PHISHINGFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/TaskManager.h"
#include "orvex/Phishing.h"
#include "tests/support/FakePhishingService.h"
#include "tests/support/LookupModeRun.h"

namespace OrvexTest {

using Orvex::OrvexPhishing;
using PhishingLookup = bool (*)(OrvexPhishing*, unsigned, Orvex::PhishingCallback);

// The forms that take the configured crawl speed.
constexpr PhishingLookup kGetPhishScore = &Orvex::GetPhishScore;
constexpr PhishingLookup kSubmitPhishQuery = &Orvex::SubmitPhishQuery;
constexpr PhishingLookup kGetPhishQueryResponse = &Orvex::GetPhishQueryResponse;

// Settings for phishing lookups against the service: a 1 MiB phishing cache, and cloud lookups
// off, which the phishing lookups do not consult.
inline Orvex::ConfigData PhishingConfig(const FakeCloudService& service) {
    Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
    data.EnablePhishing = 1;
    data.PhishingCacheSizeMBytes = 1;
    data.CloudLookups = 0;
    return data;
}

inline std::vector<OrvexPhishing> PhishRecords(const std::vector<std::string>& urls) {
    std::vector<OrvexPhishing> records(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) records[i].url = urls[i];
    return records;
}

inline std::vector<int32_t> PhishStatuses(const std::vector<OrvexPhishing>& records) {
    std::vector<int32_t> out;
    for (const OrvexPhishing& record : records) out.push_back(record.status);
    return out;
}

// A test against the fake service with its phishing handlers, in the mode of its parameter.
class PhishingServiceTest : public ::testing::TestWithParam<LookupMode> {
  protected:
    PhishingServiceTest() : m_service(FramedOnly()), m_phishing(m_service) {}
    void SetUp() override { CallbackLog::Instance().Clear(); }
    void TearDown() override { CallbackLog::Instance().Clear(); }

    Orvex::ConfigData Config() const { return PhishingConfig(m_service); }
    // The settings, or with refused settings that point at a port where nothing listens.
    Orvex::ConfigData Config(bool refused) const {
        Orvex::ConfigData data = Config();
        if (refused) {
            data.OrvexServer = "127.0.0.1";
            data.OrvexPort = ClosedPort();
        }
        return data;
    }
    bool Sync() const { return GetParam() == LookupMode::Sync; }

    // The requests of one query name, in arrival order.
    std::vector<FakeCloudService::Request> RequestsOf(const std::string& query) const {
        std::vector<FakeCloudService::Request> out;
        for (const FakeCloudService::Request& request : m_service.Requests()) {
            if (request.query == query) out.push_back(request);
        }
        return out;
    }
    // The "urls" of a request.
    static std::vector<std::string> UrlsOf(const FakeCloudService::Request& request) {
        std::vector<std::string> urls;
        const cJSON* url = nullptr;
        cJSON_ArrayForEach(url, request.Member("urls")) {
            if (cJSON_IsString(url)) urls.push_back(url->valuestring);
        }
        return urls;
    }

    // Runs the lookup in this test's mode and checks that a queued one called back exactly once
    // (and, in event mode, that its task is gone). Returns the function's result.
    bool Run(LookupModeRun& run, PhishingLookup lookup, std::vector<OrvexPhishing>& records) {
        bool result = run.Lookup(lookup, records.data(), static_cast<unsigned>(records.size()));
        ExpectOneCallback(run, records);
        return result;
    }
    void ExpectOneCallback(LookupModeRun& run, const std::vector<OrvexPhishing>& records) {
        if (Sync()) return;
        if (GetParam() == LookupMode::Event) {
            EXPECT_TRUE(RunLoopUntil(run.poll(), [] {
                return !Orvex::TaskManager::Instance().HasPendingTasks();
            })) << "the task stayed open";
        }
        EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 1);
        EXPECT_EQ(CallbackLog::Instance().Get(records.data()).count, records.size());
    }

    FakeCloudService m_service;
    FakePhishingService m_phishing;
};

inline const auto kModes =
    ::testing::Values(LookupMode::Sync, LookupMode::Threaded, LookupMode::Event);

}  // namespace OrvexTest

#endif
