// LookupUrlInfo end to end against the fake service in every mode: local answers, the "getinfo"
// request and its reply, failures, restarts and the answer cache; and the time-to-live settings
// that the statistics exchange tunes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Stats.h"
#include "engine/Task.h"
#include "tests/support/JsonText.h"
#include "tests/support/SilentService.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "tests/url/UrlLookupFixture.h"
#include "url/UrlCache.h"

namespace OrvexTest {
namespace {

using Orvex::LookupUrlInfo;
using Orvex::UrlInfoRequest;
using Orvex::UrlInfoTask;

struct Counters {
    int32_t v[Orvex::Task::kStatsCount];
};

Counters TakeCounters() {
    Counters c;
    int32_t* v = c.v;
    Orvex::Task::GetStats(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                          v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], true);
    return c;
}
enum CounterIndex { kCache = 0, kCloud = 1, kDb = 2, kNet = 3, kUncat = 4 };

using UrlInfoLookupTest = UrlServiceTest;

TEST_P(UrlInfoLookupTest, AnsweredByTheServiceWithTheRequestAsSent) {
    m_urls.AnswerInfo("www.Example.com/a",
                      FakeUrlService::Info({{3, 90}, {7, 40}}, 70, "example.com", true));
    m_urls.AnswerInfo("b.example.org/x", FakeUrlService::Info({}, 10));
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"www.Example.com/a", "b.example.org/x"});
    records[0].requestid = 42;
    TakeCounters();
    EXPECT_TRUE(run.Lookup(&LookupUrlInfo, records.data(), records.size()));
    run.Stop();

    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(records[0].info.cats[0].catid, 3);
    EXPECT_EQ(records[0].info.cats[0].conf, 90);
    EXPECT_EQ(records[0].info.cats[1].catid, 7);
    EXPECT_EQ(records[0].info.cats[1].conf, 40);
    EXPECT_EQ(records[0].info.cats[2].catid, 0);
    EXPECT_EQ(records[0].info.reputation, 70);
    EXPECT_EQ(records[0].info.flags, Orvex::kUrlInfoA1Cat);
    EXPECT_STREQ(records[0].lcp, "example.com");
    EXPECT_EQ(records[1].info.reputation, 10);
    EXPECT_EQ(records[1].info.flags, 0);

    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "1.0/url");
    EXPECT_EQ(requests[0].body,
              "{\"requestid\":\"42\",\"urls\":[\"www.Example.com/a\",\"b.example.org/x\"],"
              "\"queries\":[\"getinfo\"],\"oemid\":\"oem-secret\",\"deviceid\":\"device-"
              "secret\",\"uid\":\"uid-secret\",\"a1cat\":1,\"reputation\":1}");
    Counters counters = TakeCounters();
    EXPECT_EQ(counters.v[kCloud], 2);
    EXPECT_EQ(counters.v[kNet], 1);
    EXPECT_EQ(counters.v[kUncat], 1);  // the second answer has no category
    if (GetParam() != UrlMode::Sync) {
        CallbackLog::Entry entry = CallbackLog::Instance().Get(records.data());
        EXPECT_EQ(entry.calls, 1);
        EXPECT_EQ(entry.count, 2u);
    }
}

TEST_P(UrlInfoLookupTest, NoRequestIdWhenTheFirstRecordHasNone) {
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"example.com/a", "example.com/b"});
    records[1].requestid = 9;
    run.Lookup(&LookupUrlInfo, records.data(), records.size());
    run.Stop();
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Member("requestid"), nullptr);
    // Nothing answered: the records stay open.
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{0, 0}));
}

TEST_P(UrlInfoLookupTest, InvalidRecordBesideAnAnsweredOne) {
    m_urls.AnswerInfo("example.com/a", FakeUrlService::Info({{5, 80}}, 50));
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"nodot", "example.com/a"});
    run.Lookup(&LookupUrlInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{6, 1}));
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    const cJSON* urls = requests[0].Member("urls");
    ASSERT_EQ(cJSON_GetArraySize(urls), 1);
    EXPECT_STREQ(cJSON_GetArrayItem(urls, 0)->valuestring, "example.com/a");
}

TEST_P(UrlInfoLookupTest, DuplicateUrlsAreMatchedInOrder) {
    m_urls.AnswerInfo("example.com/d", FakeUrlService::Info({{1, 10}}, 30));
    m_urls.AnswerInfo("example.com/d", FakeUrlService::Info({{2, 20}}, 40));
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"example.com/d", "example.com/d"});
    run.Lookup(&LookupUrlInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(records[0].info.cats[0].catid, 1);
    EXPECT_EQ(records[1].info.cats[0].catid, 2);
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(cJSON_GetArraySize(requests[0].Member("urls")), 2);
}

TEST_P(UrlInfoLookupTest, OneResultForTwoDuplicatesAnswersTheFirst) {
    m_service.On("1.0/url", "getinfo", [](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(
            "{\"status\":200,\"results\":[{\"url\":\"example.com/d\",\"queries\":{\"getinfo\":" +
            FakeUrlService::Info({{1, 10}}, 30) + "}}]}");
    });
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"example.com/d", "example.com/d"});
    run.Lookup(&LookupUrlInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 0}));
}

// A batch of many urls, each asked twice, answered in another order with one result per record:
// each result fills the first record of its url still open, byte for byte, so the first results
// of the urls answer the first records and the second results the second ones; a result whose url
// differs in case and one for a url nobody asked fill nothing.
TEST_P(UrlInfoLookupTest, ManyResultsInAnotherOrderFillTheFirstOpenRecordOfTheirUrl) {
    constexpr size_t kUrls = 1000;
    const auto url = [](size_t j) { return "host" + std::to_string(j) + ".example.com/p"; };
    const auto result = [](const std::string& url, const std::string& lcp) {
        return "{\"url\":" + Quoted(url) +
               ",\"queries\":{\"getinfo\":{\"reputation\":50,\"lcp\":" + Quoted(lcp) + "}}}";
    };
    std::vector<std::string> urls, items{result("Case.example.com/a", "other case")};
    for (size_t i = 0; i < 2 * kUrls; ++i) urls.push_back(url(i % kUrls));
    urls.push_back("case.example.com/a");
    for (size_t j = kUrls; j-- > 0;) items.push_back(result(url(j), url(j) + "#1"));
    for (size_t j = 0; j < kUrls; ++j) items.push_back(result(url(j), url(j) + "#2"));
    items.push_back(result("nobody.example.com/x", "stray"));
    const std::string reply = ResultsReply(items);
    m_service.On("1.0/url", "getinfo", [reply](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(reply);
    });
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>(urls);
    EXPECT_TRUE(run.Lookup(&LookupUrlInfo, records.data(), records.size()));
    run.Stop();
    for (size_t i = 0; i < 2 * kUrls; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(records[i].status, Orvex::StatusCloud);
        EXPECT_EQ(records[i].lcp, url(i % kUrls) + (i < kUrls ? "#1" : "#2"));
    }
    EXPECT_EQ(records.back().status, Orvex::StatusPending);
    EXPECT_STREQ(records.back().lcp, "");
}

TEST_P(UrlInfoLookupTest, CategoriesAsSentAndAtMostFive) {
    m_urls.AnswerInfo(
        "example.com/seven",
        FakeUrlService::Info({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, 60));
    m_urls.AnswerInfo("example.com/gap",
                      FakeUrlService::Info({{9, 1}, {0, 2}, {8, 3}, {7, 4}}, 60));
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"example.com/seven", "example.com/gap"});
    run.Lookup(&LookupUrlInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(records[0].info.cats[i].catid, i + 1);
        EXPECT_EQ(records[0].info.cats[i].conf, i + 1);
    }
    const int gap[][2] = {{9, 1}, {0, 2}, {8, 3}, {7, 4}, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(records[1].info.cats[i].catid, gap[i][0]) << i;
        EXPECT_EQ(records[1].info.cats[i].conf, gap[i][1]) << i;
    }
}

std::string InfoItem(const char* url, const std::string& getinfo) {
    return UrlResultItem("getinfo", url, getinfo);
}

// Each item of a reply is read on its own: none takes a field of the item before it (neither
// the record nor the answer cache), and one that cannot be read is skipped, not the rest.
TEST_P(UrlInfoLookupTest, ReplyItemCases) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<int32_t> statuses;
        std::vector<std::string> lcps;
        std::vector<int> firstCategories;
    };
    const std::string a = FakeUrlService::Info({{1, 10}}, 30, "a.example/secret-path");
    const std::string b = FakeUrlService::Info({{2, 20}}, 40);
    const std::string c = FakeUrlService::Info({{3, 30}}, 50, "example.com");
    const Case cases[] = {
        {"every item whole",
         {InfoItem("example.com/1", a), InfoItem("example.com/2", b), InfoItem("example.com/3", c)},
         {1, 1, 1},
         {"a.example/secret-path", "", "example.com"},
         {1, 2, 3}},
        {"an item without its answer is skipped",
         {InfoItem("example.com/1", a), InfoItem("example.com/2", ""),
          InfoItem("example.com/3", c)},
         {1, 0, 1},
         {"a.example/secret-path", "", "example.com"},
         {1, 0, 3}},
        {"an item without queries is skipped",
         {InfoItem("example.com/1", a), "{\"url\":\"example.com/2\"}",
          InfoItem("example.com/3", c)},
         {1, 0, 1},
         {"a.example/secret-path", "", "example.com"},
         {1, 0, 3}},
        {"an item without url is skipped, not matched under the url before it",
         {InfoItem("example.com/1", a), InfoItem(nullptr, b), InfoItem("example.com/3", c)},
         {1, 0, 1},
         {"a.example/secret-path", "", "example.com"},
         {1, 0, 3}},
        {"an item without url first",
         {InfoItem(nullptr, b), InfoItem("example.com/1", a), InfoItem("example.com/3", c)},
         {1, 0, 1},
         {"a.example/secret-path", "", "example.com"},
         {1, 0, 3}},
        {"items in another order",
         {InfoItem("example.com/3", c), InfoItem("example.com/2", b), InfoItem("example.com/1", a)},
         {1, 1, 1},
         {"a.example/secret-path", "", "example.com"},
         {1, 2, 3}},
        {"an item without lcp after one with it has none",
         {InfoItem("example.com/1", a), InfoItem("example.com/2", b)},
         {1, 1, 0},
         {"a.example/secret-path", "", ""},
         {1, 2, 0}},
        {"an item of a url not asked is passed over",
         {InfoItem("example.org/x", a), InfoItem("example.com/2", b)},
         {0, 1, 0},
         {"", "", ""},
         {0, 2, 0}},
    };
    const std::vector<std::string> urls = {"example.com/1", "example.com/2", "example.com/3"};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CallbackLog::Instance().Clear();
        m_service.AnswerAlways("1.0/url", "getinfo", ResultsReply(test.items));
        UrlModeRun run(GetParam(), Config());
        auto records = Records<UrlInfoRequest>(urls);
        EXPECT_TRUE(run.Lookup(&LookupUrlInfo, records.data(), records.size()));
        EXPECT_EQ(Statuses(records), test.statuses);
        // What the answer cache kept: the answers of the records, answered ones only.
        auto cached = Records<UrlInfoRequest>(urls);
        EXPECT_TRUE(Orvex::LookupUrlFromLocalCache(cached.data(), cached.size(), nullptr));
        run.Stop();
        for (size_t i = 0; i < urls.size(); ++i) {
            SCOPED_TRACE(urls[i]);
            EXPECT_STREQ(records[i].lcp, test.lcps[i].c_str());
            EXPECT_EQ(records[i].info.cats[0].catid, test.firstCategories[i]);
            EXPECT_EQ(cached[i].status, test.statuses[i] == 1 ? 2 : 5);
            EXPECT_EQ(cached[i].info.cats[0].catid, test.firstCategories[i]);
        }
    }
}

TEST_P(UrlInfoLookupTest, SecondCloseAfterTheRestartFails) {
    m_urls.AnswerInfo("example.com/a", FakeUrlService::Info({{5, 80}}, 50));
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"example.com/a"});
    run.Lookup(&LookupUrlInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusFailed);
    if (GetParam() != UrlMode::Sync) {
        EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 1);
    }
}

TEST_P(UrlInfoLookupTest, CloudAnswerIsCachedAndFoundAgain) {
    m_urls.AnswerInfo("http://www.Example.com/a?q=1", FakeUrlService::Info({{5, 80}}, 50));
    UrlModeRun run(GetParam(), Config());
    auto first = Records<UrlInfoRequest>({"http://www.Example.com/a?q=1"});
    run.Lookup(&LookupUrlInfo, first.data(), first.size());
    ASSERT_EQ(first[0].status, Orvex::StatusCloud);
    // Another spelling of the same normalised URL.
    auto second = Records<UrlInfoRequest>({"www.example.com/a"});
    TakeCounters();
    EXPECT_TRUE(run.Lookup(&LookupUrlInfo, second.data(), second.size()));
    run.Stop();
    EXPECT_EQ(second[0].status, Orvex::StatusCache);
    EXPECT_EQ(second[0].info.cats[0].catid, 5);
    EXPECT_STREQ(second[0].lcp, "example.com/a");
    EXPECT_EQ(RequestsOf("getinfo").size(), 1u);
    Counters counters = TakeCounters();
    EXPECT_EQ(counters.v[kCache], 1);
    EXPECT_EQ(counters.v[kNet], 0);
}

TEST_P(UrlInfoLookupTest, ShutdownDropsTheAnswerCache) {
    m_urls.AnswerInfo("example.com/a", FakeUrlService::Info({{5, 80}}, 50));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        UrlModeRun run(GetParam(), Config());
        auto records = Records<UrlInfoRequest>({"example.com/a"});
        run.Lookup(&LookupUrlInfo, records.data(), records.size());
        EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    }
    EXPECT_EQ(RequestsOf("getinfo").size(), 2u);
}

TEST_P(UrlInfoLookupTest, AllLocalBatchSendsNothing) {
    TempDir dir;
    UrlDbRow row;
    row.text = "example.com/db";
    row.cats = {{4, 90}};
    ASSERT_TRUE(WriteUrlDb(dir.File("url_1.1"), {row}));
    RtuRow rtu;
    rtu.text = "example.com/rtu";
    rtu.cats = {{6, 80}};
    ASSERT_TRUE(WriteRtu(dir.File("rtu"), {rtu}));
    m_urls.AnswerInfo("example.com/cached", FakeUrlService::Info({{9, 70}}, 50));

    UrlModeRun run(GetParam(), Config());
    auto warm = Records<UrlInfoRequest>({"example.com/cached"});
    run.Lookup(&LookupUrlInfo, warm.data(), warm.size());
    ASSERT_EQ(warm[0].status, Orvex::StatusCloud);
    ASSERT_TRUE(Orvex::UrlCache::Instance().LoadDatabase(dir.File("url_1.1")));
    ASSERT_TRUE(Orvex::UrlCache::Instance().LoadRtu(dir.File("rtu"), 3));

    auto records =
        Records<UrlInfoRequest>({"example.com/db", "example.com/rtu", "example.com/cached"});
    TakeCounters();
    EXPECT_TRUE(run.Lookup(&LookupUrlInfo, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{4, 3, 2}));
    EXPECT_EQ(records[0].info.cats[0].catid, 4);
    EXPECT_EQ(records[1].info.cats[0].catid, 6);
    EXPECT_EQ(records[2].info.cats[0].catid, 9);
    EXPECT_EQ(RequestsOf("getinfo").size(), 1u);  // the warming lookup only
    Counters counters = TakeCounters();
    EXPECT_EQ(counters.v[kDb], 2);
    EXPECT_EQ(counters.v[kCache], 1);
    EXPECT_EQ(counters.v[kNet], 0);
}

TEST_P(UrlInfoLookupTest, CloudLookupsOffLeaveUnknownUrlsWithoutResult) {
    Orvex::ConfigData data = Config();
    data.CloudLookups = 0;
    UrlModeRun run(GetParam(), data);
    auto records = Records<UrlInfoRequest>({"example.com/a", "nodot"});
    EXPECT_TRUE(run.Lookup(&LookupUrlInfo, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(UrlInfoLookupTest, UnterminatedUrlFieldIsInvalid) {
    UrlModeRun run(GetParam(), Config());
    auto records = Records<UrlInfoRequest>({"example.com/a"});
    memset(records[0].url, 'a', sizeof(records[0].url));
    records[0].url[3] = '.';
    run.Lookup(&LookupUrlInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusInvalid);
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(UrlInfoLookupTest, FailuresFailTheOpenRecords) {
    ExpectFailures(&LookupUrlInfo, 7, 6);
}

TEST_P(UrlInfoLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_urls.AnswerInfo("example.com/a", FakeUrlService::Info({{5, 80}}, 50));
    ExpectRestart(&LookupUrlInfo, "getinfo");
}

TEST_P(UrlInfoLookupTest, ArgumentChecksTouchNothing) {
    ExpectArgumentChecks(&LookupUrlInfo);
}

// In event mode a service that takes the request and never answers fails the lookup after
// "RcvTimeout" seconds, instead of holding its pooled connection for ever.
TEST(UrlInfoSilentServiceTest, EventModeLookupFailsAfterTheReceiveTimeout) {
    SilentService silent;
    FakeCloudService unused(FramedOnly());
    Orvex::ConfigData data = UrlConfig(unused);
    data.OrvexServer = "127.0.0.1";
    data.OrvexPort = silent.port();
    auto records = Records<UrlInfoRequest>({"example.com/a", "example.com/b"});
    {
        UrlModeRun run(UrlMode::Event, data);
        EXPECT_TRUE(run.Lookup(&LookupUrlInfo, records.data(), records.size()));
        EXPECT_FALSE(Orvex::TaskManager::Instance().HasPendingTasks());
    }
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{7, 7}));
    EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 1);
    CallbackLog::Instance().Clear();
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlInfoLookupTest,
                         ::testing::Values(UrlMode::Sync, UrlMode::Threaded, UrlMode::Event),
                         UrlModeParamName);

// The time-to-live of a cloud answer.
class UrlInfoTtlTest : public ::testing::Test {
  protected:
    void SetUp() override { UrlInfoTask::ResetTtlSettings(); }
    void TearDown() override { UrlInfoTask::ResetTtlSettings(); }

    static Orvex::UrlInfo Info(int reputation, std::vector<int> cats) {
        Orvex::UrlInfo info;
        info.reputation = static_cast<uint8_t>(reputation);
        for (size_t i = 0; i < cats.size(); ++i) {
            info.cats[i].catid = static_cast<uint8_t>(cats[i]);
        }
        return info;
    }
    static Orvex::StatsRequest Parameters(int32_t ttl, int32_t trustBias) {
        Orvex::StatsRequest request{};
        request.ttl = ttl;
        request.trust_bias = trustBias;
        return request;
    }
};

TEST_F(UrlInfoTtlTest, ReputationBandsWithTheInitialSettings) {
    struct Case {
        int reputation;
        int32_t seconds;
    };
    const Case cases[] = {{0, 118800}, {10, 118800}, {19, 118800}, {20, 108000}, {39, 108000},
                          {40, 75600}, {50, 75600},  {59, 75600},  {60, 86400},  {70, 86400},
                          {79, 86400}, {80, 172800}, {90, 172800}, {255, 172800}};
    for (const Case& c : cases) {
        EXPECT_EQ(UrlInfoTask::GetTTL(Info(c.reputation, {})), c.seconds) << c.reputation;
    }
}

TEST_F(UrlInfoTtlTest, ParametersOfTheStatisticsExchange) {
    Orvex::StatsRequest request = Parameters(43200, -1);
    request.ttl_bias[3] = 2;
    request.ttl_bias[99] = 1;
    UrlInfoTask::OnUpdate(request);
    struct Case {
        const char* name;
        int reputation;
        std::vector<int> cats;
        int32_t seconds;
    };
    const Case cases[] = {
        {"worked value: categories 3 and 150", 70, {3, 150}, 43200 + 7200 - 3600},
        {"no category", 70, {}, 43200 - 3600},
        {"an id of 0 ends the categories", 70, {0, 3}, 43200 - 3600},
        {"a large id is skipped", 70, {150, 3, 99}, 43200 + 7200 + 3600 - 3600},
        {"the same category twice", 70, {3, 3}, 43200 + 14400 - 3600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlInfoTask::GetTTL(Info(c.reputation, c.cats)), c.seconds) << c.name;
    }
}

TEST_F(UrlInfoTtlTest, MissingOrAbsurdBaseKeepsThePreviousOne) {
    UrlInfoTask::OnUpdate(Parameters(43200, 0));
    for (int32_t ttl : {0, -1, INT32_MIN, UrlInfoTask::kMaxTtlBaseSeconds + 1, INT32_MAX}) {
        UrlInfoTask::OnUpdate(Parameters(ttl, 0));
        EXPECT_EQ(UrlInfoTask::GetTTL(Info(70, {})), 43200) << ttl;
    }
    UrlInfoTask::OnUpdate(Parameters(UrlInfoTask::kMaxTtlBaseSeconds, 0));
    EXPECT_EQ(UrlInfoTask::GetTTL(Info(70, {})), UrlInfoTask::kMaxTtlBaseSeconds);
}

TEST_F(UrlInfoTtlTest, HeldToAtLeastOneSecondAndWithoutOverflow) {
    struct Case {
        const char* name;
        int32_t ttl;
        int32_t trustBiasHours;
        int32_t categoryBiasHours;
        int reputation;
        int32_t seconds;
    };
    const Case cases[] = {
        {"below zero", 3600, -2, 0, 70, 1},
        {"exactly zero", 10800, 0, 0, 50, 1},
        {"hours beyond 32 bits, negative", 86400, INT32_MIN, INT32_MIN, 10, 1},
        {"hours beyond 32 bits, positive", 86400, INT32_MAX, INT32_MAX, 90, INT32_MAX},
    };
    for (const Case& c : cases) {
        Orvex::StatsRequest request = Parameters(c.ttl, c.trustBiasHours);
        for (int32_t& bias : request.ttl_bias) bias = c.categoryBiasHours;
        UrlInfoTask::OnUpdate(request);
        EXPECT_EQ(UrlInfoTask::GetTTL(Info(c.reputation, {1, 2, 3, 4, 5})), c.seconds) << c.name;
    }
}

TEST_F(UrlInfoTtlTest, ModuleStartRegistersTheStatisticsCallback) {
    FakeCloudService service(FramedOnly());
    Orvex::ConfigData data = UrlConfig(service);
    ScopedConfig config(data);
    ASSERT_TRUE(Orvex::Initialize());
    Orvex::StatsRequest request = Parameters(1000, 0);
    request.major = 1;
    Orvex::Stats::Instance().Update(request);
    EXPECT_EQ(UrlInfoTask::GetTTL(Info(70, {})), 1000);
    Orvex::Shutdown();
}

}  // namespace
}  // namespace OrvexTest
