// The five exported phishing functions: their argument checks in every mode, and the crawl speed
// each form sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/phishing/PhishingFixture.h"

namespace OrvexTest {
namespace {

using Orvex::PhishingCallback;

bool ScoreTurbo(OrvexPhishing* records, unsigned count, PhishingCallback callback) {
    return Orvex::GetPhishScore(records, count, "turbo", callback);
}
bool SubmitTurbo(OrvexPhishing* records, unsigned count, PhishingCallback callback) {
    return Orvex::SubmitPhishQuery(records, count, "turbo", callback);
}

using PhishingFunctionsTest = PhishingServiceTest;

TEST_P(PhishingFunctionsTest, ArgumentChecksTouchNothing) {
    const PhishingLookup lookups[] = {kGetPhishScore, kSubmitPhishQuery, kGetPhishQueryResponse,
                                      &ScoreTurbo, &SubmitTurbo};
    PhishingCallback callback = Sync() ? nullptr : &RecordCallback<OrvexPhishing>;
    auto records = PhishRecords({"example.com/a"});
    records[0].ticket = "T";
    {
        LookupModeRun run(GetParam(), Config());
        for (PhishingLookup lookup : lookups) {
            EXPECT_FALSE(lookup(nullptr, 1, callback));
            EXPECT_FALSE(lookup(records.data(), 0, callback));
        }
    }
    Orvex::ConfigData off = Config();
    off.EnablePhishing = 0;
    {
        LookupModeRun run(GetParam(), off);
        for (PhishingLookup lookup : lookups) EXPECT_FALSE(lookup(records.data(), 1, callback));
    }
    EXPECT_EQ(records[0].status, Orvex::StatusPending);
    EXPECT_EQ(records[0].url, "example.com/a");
    EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 0);
    EXPECT_EQ(CallbackLog::Instance().Calls(nullptr), 0);
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(PhishingFunctionsTest, AGivenCrawlSpeedIsSentAsItIs) {
    struct Case {
        const char* speed;
        const char* sent;  // null: no "phishcrawlspeed"
    };
    const Case cases[] = {{nullptr, nullptr},   {"", nullptr},    {"slow", "slow"},
                          {"medium", "medium"}, {"fast", "fast"}, {"turbo", "turbo"},
                          {"Fast", "Fast"}};
    LookupModeRun run(GetParam(), Config());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.speed ? test.speed : "null");
        for (bool submit : {false, true}) {
            CallbackLog::Instance().Clear();
            auto records = PhishRecords({"example.com/a"});
            PhishingCallback callback = Sync() ? nullptr : &RecordCallback<OrvexPhishing>;
            if (submit) {
                Orvex::SubmitPhishQuery(records.data(), 1, test.speed, callback);
            } else {
                Orvex::GetPhishScore(records.data(), 1, test.speed, callback);
            }
            if (!Sync()) {
                EXPECT_TRUE(run.WaitForCallback(records.data()));
            }
            auto requests = RequestsOf(submit ? "submitphishquery" : "getphishscore");
            ASSERT_FALSE(requests.empty());
            const cJSON* sent = requests.back().Member("phishcrawlspeed");
            if (test.sent) {
                EXPECT_EQ(requests.back().StringMember("phishcrawlspeed"), test.sent);
            } else {
                EXPECT_EQ(sent, nullptr);
            }
        }
    }
}

TEST_P(PhishingFunctionsTest, TheFormsWithoutASpeedSendTheConfiguredOne) {
    struct Case {
        const char* setting;
        const char* sent;
    };
    // Compared exactly: "Fast" can only come from a ConfigData record (the file reader lowers it).
    const Case cases[] = {{"slow", "slow"}, {"medium", "medium"}, {"fast", "fast"},
                          {"Fast", "slow"}, {"", "slow"},         {"turbo", "slow"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.setting);
        Orvex::ConfigData data = Config();
        data.PhishingCrawlSpeed = test.setting;
        LookupModeRun run(GetParam(), data);
        for (PhishingLookup lookup : {kGetPhishScore, kSubmitPhishQuery}) {
            CallbackLog::Instance().Clear();
            auto records = PhishRecords({"example.com/a"});
            run.Lookup(lookup, records.data(), 1);
            const std::vector<FakeCloudService::Request> all = m_service.Requests();
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.back().StringMember("phishcrawlspeed"), test.sent);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PhishingFunctionsTest, kModes, LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
