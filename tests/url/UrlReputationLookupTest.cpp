// LookupUrlReputation end to end against the fake service in every mode: the reputation cache, the
// "getrepinfo" request and the reading of its results, failures and restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CapturedLog.h"
#include "tests/support/JsonText.h"
#include "tests/url/UrlLookupFixture.h"

namespace OrvexTest {
namespace {

using Orvex::LookupUrlReputation;
using Orvex::UrlReputationRequest;

// A reply of the given results, each {"url": ..., "queries": {"getrepinfo": ...}}.
FakeCloudService::Reply RepReply(const std::vector<std::pair<std::string, std::string>>& results) {
    std::string text = "{\"status\":200,\"results\":[";
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) text += ",";
        text += "{\"url\":\"" + results[i].first +
                "\",\"queries\":{\"getrepinfo\":" + results[i].second + "}}";
    }
    return text + "]}";
}

using UrlReputationLookupTest = UrlServiceTest;

TEST_P(UrlReputationLookupTest, CachedHostAnsweredLocallyTheOthersAsked) {
    m_urls.AnswerReputation("http://www.cached.com/page",
                            FakeUrlService::Reputation(60, "US", 20, 3000, 1));
    m_urls.AnswerReputation("first.org/a", FakeUrlService::Reputation(80, "DE", 90, 365, 0));
    m_urls.AnswerReputation("third.net/c", FakeUrlService::Reputation(5, "FR", 1, 2, 3));
    UrlModeRun run(GetParam(), Config());
    auto warm = Records<UrlReputationRequest>({"http://www.cached.com/page"});
    run.Lookup(&LookupUrlReputation, warm.data(), warm.size());
    ASSERT_EQ(warm[0].status, Orvex::StatusCloud);

    auto records =
        Records<UrlReputationRequest>({"first.org/a", "cached.com/other", "third.net/c"});
    records[0].requestid = 77;
    EXPECT_TRUE(run.Lookup(&LookupUrlReputation, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 2, 1}));
    EXPECT_STREQ(records[1].host, "cached.com");
    EXPECT_EQ(records[1].result.reputation, 60);
    EXPECT_STREQ(records[1].result.country, "US");
    EXPECT_EQ(records[0].result.reputation, 80);
    EXPECT_EQ(records[0].result.popularity, 90);
    EXPECT_EQ(records[0].result.age, 365);
    EXPECT_EQ(records[0].result.threathistory, 0);
    EXPECT_STREQ(records[0].result.country, "DE");
    EXPECT_STREQ(records[0].host, "");  // only a cache answer names the host
    EXPECT_EQ(records[2].result.threathistory, 3);

    auto requests = RequestsOf("getrepinfo");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body,
              "{\"requestid\":\"77\",\"urls\":[\"first.org/a\",\"third.net/c\"],"
              "\"queries\":[\"getrepinfo\"],\"oemid\":\"oem-secret\",\"deviceid\":\"device-"
              "secret\",\"uid\":\"uid-secret\",\"a1cat\":1,\"reputation\":1}");
}

TEST_P(UrlReputationLookupTest, AllFromTheCacheSendsNothing) {
    m_urls.AnswerReputation("a.com/x", FakeUrlService::Reputation(50, "US", 1, 1, 1));
    m_urls.AnswerReputation("b.com/y", FakeUrlService::Reputation(60, "FR", 2, 2, 2));
    UrlModeRun run(GetParam(), Config());
    auto warm = Records<UrlReputationRequest>({"a.com/x", "b.com/y"});
    run.Lookup(&LookupUrlReputation, warm.data(), warm.size());
    ASSERT_EQ(Statuses(warm), (std::vector<int32_t>{1, 1}));
    auto records = Records<UrlReputationRequest>({"http://www.b.com/other", "a.com/z"});
    EXPECT_TRUE(run.Lookup(&LookupUrlReputation, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{2, 2}));
    EXPECT_STREQ(records[0].host, "b.com");
    EXPECT_EQ(records[0].result.reputation, 60);
    EXPECT_STREQ(records[1].result.country, "US");
    EXPECT_EQ(RequestsOf("getrepinfo").size(), 1u);
}

TEST_P(UrlReputationLookupTest, ReplyValuesHeldToTheirWidths) {
    m_urls.AnswerReputation("a.com/x", FakeUrlService::Reputation(-5, "ABCD", 300, 70000, 257));
    m_urls.AnswerReputation("b.com/x", FakeUrlService::Reputation(511, "", 255, 65535, 255));
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlReputationRequest>({"a.com/x", "b.com/x"});
    run.Lookup(&LookupUrlReputation, records.data(), records.size());
    run.Stop();
    ASSERT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(records[0].result.reputation, 0);
    EXPECT_EQ(records[0].result.popularity, 44);
    EXPECT_EQ(records[0].result.age, 70000 & 0xFFFF);
    EXPECT_EQ(records[0].result.threathistory, 1);
    EXPECT_STREQ(records[0].result.country, "ABC");
    EXPECT_EQ(records[1].result.reputation, 255);
    EXPECT_EQ(records[1].result.popularity, 255);
    EXPECT_EQ(records[1].result.age, 65535);
    EXPECT_STREQ(records[1].result.country, "");
}

TEST_P(UrlReputationLookupTest, WrongTypeSkipsTheItem) {
    struct Case {
        const char* name;
        std::string answer;
        const char* logged;
    };
    const Case cases[] = {
        {"age as text",
         "{\"reputation\":1,\"country\":\"US\",\"popularity\":1,\"age\":\"old\","
         "\"threathistory\":1}",
         "UrlRepQuery: wrong type returned for age"},
        {"no reputation", "{\"country\":\"US\",\"popularity\":1,\"age\":1,\"threathistory\":1}",
         "UrlRepQuery: wrong type returned for reputation"},
        {"country as number",
         "{\"reputation\":1,\"country\":7,\"popularity\":1,\"age\":1,\"threathistory\":1}",
         "UrlRepQuery: wrong type returned for country"},
        {"no popularity", "{\"reputation\":1,\"country\":\"US\",\"age\":1,\"threathistory\":1}",
         "UrlRepQuery: wrong type returned for popularity"},
        {"no threat history", "{\"reputation\":1,\"country\":\"US\",\"popularity\":1,\"age\":1}",
         "UrlRepQuery: wrong type returned for threat history"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog::Instance().Clear();
        std::string good = FakeUrlService::Reputation(50, "US", 1, 1, 1);
        m_service.On("1.0/url", "getrepinfo", [&](const FakeCloudService::Request&) {
            return RepReply({{"a.com/1", good}, {"a.com/2", c.answer}, {"a.com/3", good}});
        });
        CapturedLog log(2);
        UrlModeRun run(GetParam(), Config());
        auto records = Records<UrlReputationRequest>({"a.com/1", "a.com/2", "a.com/3"});
        run.Lookup(&LookupUrlReputation, records.data(), records.size());
        run.Stop();
        EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 0, 1}));
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_TRUE(log.Contains("UrlRepTask: skipped 1 unreadable item of the reply"))
            << log.Text();
    }
}

// Each item of a reply is read on its own: none takes a field of the item before it, and one
// that cannot be read is skipped, not the rest.
TEST_P(UrlReputationLookupTest, ReplyItemCases) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<int32_t> statuses;
        std::vector<int> reputations;
    };
    const auto item = [](const char* url, int reputation) {
        return UrlResultItem("getrepinfo", url,
                             FakeUrlService::Reputation(reputation, "US", 1, 1, 1));
    };
    const Case cases[] = {
        {"an item without its answer is skipped",
         {item("a.com/1", 10), UrlResultItem("getrepinfo", "b.com/2", ""), item("c.com/3", 30)},
         {1, 0, 1},
         {10, 0, 30}},
        {"an item without url is skipped, not matched under the url before it",
         {item("a.com/1", 10), item(nullptr, 20), item("c.com/3", 30)},
         {1, 0, 1},
         {10, 0, 30}},
        {"items in another order",
         {item("c.com/3", 30), item("a.com/1", 10), item("b.com/2", 20)},
         {1, 1, 1},
         {10, 20, 30}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CallbackLog::Instance().Clear();
        m_service.AnswerAlways("1.0/url", "getrepinfo", ResultsReply(test.items));
        UrlModeRun run(GetParam(), Config());
        auto records = Records<UrlReputationRequest>({"a.com/1", "b.com/2", "c.com/3"});
        EXPECT_TRUE(run.Lookup(&LookupUrlReputation, records.data(), records.size()));
        run.Stop();
        EXPECT_EQ(Statuses(records), test.statuses);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].result.reputation, test.reputations[i]) << i;
        }
    }
}

TEST_P(UrlReputationLookupTest, DuplicateUrlsTakeOneResultEach) {
    std::string answer = FakeUrlService::Reputation(50, "US", 1, 1, 1);
    struct Case {
        const char* name;
        int results;
        std::vector<int32_t> statuses;
    };
    const Case cases[] = {{"two results", 2, {1, 1}}, {"one result", 1, {1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog::Instance().Clear();
        m_service.On("1.0/url", "getrepinfo", [&](const FakeCloudService::Request&) {
            std::vector<std::pair<std::string, std::string>> results(c.results,
                                                                     {"dup.com/x", answer});
            return RepReply(results);
        });
        UrlModeRun run(GetParam(), Config());
        auto records = Records<UrlReputationRequest>({"dup.com/x", "dup.com/x"});
        run.Lookup(&LookupUrlReputation, records.data(), records.size());
        run.Stop();
        EXPECT_EQ(Statuses(records), c.statuses);
    }
}

TEST_P(UrlReputationLookupTest, CloudLookupsOffAndInvalidUrls) {
    Orvex::ConfigData data = Config();
    data.CloudLookups = 0;
    UrlModeRun run(GetParam(), data);
    auto records = Records<UrlReputationRequest>({"a.com/x", "[broken"});
    EXPECT_TRUE(run.Lookup(&LookupUrlReputation, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(UrlReputationLookupTest, FailuresFailTheOpenRecords) {
    ExpectFailures(&LookupUrlReputation, 6, 6);
}

TEST_P(UrlReputationLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_urls.AnswerReputation("example.com/a", FakeUrlService::Reputation(50, "US", 1, 1, 1));
    ExpectRestart(&LookupUrlReputation, "getrepinfo");
}

TEST_P(UrlReputationLookupTest, ArgumentChecksTouchNothing) {
    ExpectArgumentChecks(&LookupUrlReputation);
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlReputationLookupTest,
                         ::testing::Values(UrlMode::Sync, UrlMode::Threaded, UrlMode::Event),
                         UrlModeParamName);

}  // namespace
}  // namespace OrvexTest
