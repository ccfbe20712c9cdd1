// GetPhishScore end to end against the fake service in every mode: normalisation, the local
// answers, the "getphishscore" request, the phishing cache, failures and restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/phishing/PhishingFixture.h"

namespace OrvexTest {
namespace {

using PhishingScoreLookupTest = PhishingServiceTest;

TEST_P(PhishingScoreLookupTest, SpellingsOfOneUrlAreSentOnceAndAllAnswered) {
    m_phishing.AnswerScore("www.example.com/Login", 91, "Example Bank");
    m_phishing.AnswerScore("8.8.8.8/x", 12);
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"http://user:pw@WWW.Example.COM:8080/Login?session=1#top",
                                 "https://www.example.com/Login", "www.EXAMPLE.com/Login?x",
                                 "8.8.8.8/x", "192.168.1.1"});
    records[0].requestid = 42;
    EXPECT_TRUE(Run(run, kGetPhishScore, records));
    run.Stop();
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{1, 1, 1, 1, 5}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].url, "www.example.com/Login");
        EXPECT_EQ(records[i].score, 91);
        EXPECT_EQ(records[i].target, "Example Bank");
    }
    EXPECT_EQ(records[3].url, "8.8.8.8/x");
    EXPECT_EQ(records[3].score, 12);
    EXPECT_EQ(records[3].target, "");
    EXPECT_EQ(records[4].url, "192.168.1.1");
    auto requests = RequestsOf("getphishscore");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              "{\"requestid\":42,\"urls\":[\"8.8.8.8/x\",\"www.example.com/Login\"],"
              "\"queries\":[\"getphishscore\"],\"oemid\":\"oem-secret\",\"deviceid\":\"device-"
              "secret\",\"uid\":\"uid-secret\",\"phishcrawlspeed\":\"slow\"}");
}

TEST_P(PhishingScoreLookupTest, PrivateAndLoopbackHostsAreDecidedOnTheParsedHost) {
    struct Case {
        const char* url;
        int32_t status;    // 5: answered locally; 0: sent (the service knows none of them)
        const char* sent;  // the text sent, for those sent
    };
    const Case cases[] = {
        {"192.168.1.1", 5, nullptr},
        {"http://192.168.1.1/admin", 5, nullptr},
        {"https://admin:secret@10.0.0.1:8443/", 5, nullptr},
        {"127.0.0.1/x", 5, nullptr},
        {"HTTP://172.16.5.4", 5, nullptr},
        {"0.0.0.0", 5, nullptr},
        {" 192.168.1.1", 5, nullptr},
        {"+10.0.0.1/admin", 5, nullptr},
        {"10.0.0.1x.example", 0, "10.0.0.1x.example"},
        {"http://8.8.8.8/x", 0, "8.8.8.8/x"},
        {"172.32.0.1/x", 0, "172.32.0.1/x"},
    };
    std::vector<std::string> urls;
    for (const Case& c : cases) urls.push_back(c.url);
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords(urls);
    EXPECT_TRUE(Run(run, kGetPhishScore, records));
    run.Stop();
    std::vector<std::string> sent;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(records[i].status, cases[i].status);
        if (cases[i].sent) sent.push_back(cases[i].sent);
    }
    auto requests = RequestsOf("getphishscore");
    ASSERT_EQ(requests.size(), 1u);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(UrlsOf(requests[0]), sent);
}

TEST_P(PhishingScoreLookupTest, OnlyLocalAnswersSendNothing) {
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"", "http://127.0.0.1/", "/no/host"});
    EXPECT_TRUE(Run(run, kGetPhishScore, records));
    run.Stop();
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{6, 5, 6}));
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(PhishingScoreLookupTest, NonZeroScoresAreAnsweredFromTheCacheZeroScoresAskAgain) {
    m_phishing.AnswerScore("zero.com/a", 0, "nothing yet");
    m_phishing.AnswerScore("bad.com/b", 70, "Bank");
    LookupModeRun run(GetParam(), Config());
    auto first = PhishRecords({"zero.com/a", "http://bad.com/b"});
    Run(run, kGetPhishScore, first);
    ASSERT_EQ(PhishStatuses(first), (std::vector<int32_t>{1, 1}));

    auto second = PhishRecords({"http://zero.com/a", "BAD.com/b", "bad.com/B"});
    EXPECT_TRUE(Run(run, kGetPhishScore, second));
    run.Stop();
    EXPECT_EQ(PhishStatuses(second), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(second[1].score, 70);
    EXPECT_EQ(second[1].target, "Bank");
    EXPECT_EQ(second[0].target, "nothing yet");
    auto requests = RequestsOf("getphishscore");
    ASSERT_EQ(requests.size(), 2u);
    // The path keeps its letter case, so bad.com/B is another URL.
    EXPECT_EQ(UrlsOf(requests[1]), (std::vector<std::string>{"bad.com/B", "zero.com/a"}));
}

TEST_P(PhishingScoreLookupTest, MalformedAndUnknownItems) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<int32_t> statuses;
        std::vector<std::string> targets;
    };
    const std::string a = FakePhishingService::ScoredItem("a.com/1", 10, "A");
    const std::string c = FakePhishingService::ScoredItem("c.com/3", 30, "C");
    const Case cases[] = {
        {"an item without url is skipped",
         {"{\"queries\":{\"getphishscore\":{\"score\":5}}}", a, c},
         {1, 0, 1},
         {"A", "", "C"}},
        {"an unknown url is ignored",
         {FakePhishingService::ScoredItem("x.com/9", 1, ""), a, c},
         {1, 0, 1},
         {"A", "", "C"}},
        {"an item without its answer is skipped",
         {a, "{\"url\":\"b.com/2\",\"queries\":{}}", c},
         {1, 0, 1},
         {"A", "", "C"}},
        {"an empty url is skipped",
         {FakePhishingService::ScoredItem("", 1, ""), c},
         {0, 0, 1},
         {"", "", "C"}},
        {"an item without target has none, not the one before",
         {a, "{\"url\":\"b.com/2\",\"queries\":{\"getphishscore\":{\"score\":20}}}"},
         {1, 1, 0},
         {"A", "", ""}},
        {"items in another order", {c, a}, {1, 0, 1}, {"A", "", "C"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CallbackLog::Instance().Clear();
        m_service.On("1.0/url", "getphishscore", [&](const FakeCloudService::Request&) {
            return FakePhishingService::Reply(200, test.items);
        });
        LookupModeRun run(GetParam(), Config());
        auto records = PhishRecords({"a.com/1", "b.com/2", "c.com/3"});
        EXPECT_TRUE(Run(run, kGetPhishScore, records));
        run.Stop();
        EXPECT_EQ(PhishStatuses(records), test.statuses);
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].target, test.targets[i]);
    }
}

TEST_P(PhishingScoreLookupTest, AReplyOfManyItemsIsReadToTheEnd) {
    // About 9 MB; when each item was looked up from the start of the array, this took over a
    // minute.
    constexpr int kItems = 200000;
    std::string reply = "{\"status\":200,\"results\":[";
    for (int i = 0; i < kItems; ++i) reply += "{\"url\":\"x\",\"queries\":{\"getphishscore\":{}}},";
    reply += FakePhishingService::ScoredItem("a.com/1", 10, "A") + "]}";
    m_service.On("1.0/url", "getphishscore",
                 [&reply](const FakeCloudService::Request&) { return reply; });
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"a.com/1"});
    EXPECT_TRUE(Run(run, kGetPhishScore, records));
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_EQ(records[0].score, 10);
}

// A batch of many URLs, each asked twice, answered in another order: each item answers every
// record of its URL, so a later item for a URL answers its records again and wins.
TEST_P(PhishingScoreLookupTest, ManyItemsInAnotherOrderAnswerEveryRecordOfTheirUrl) {
    constexpr size_t kUrls = 1000;
    const auto url = [](size_t j) { return "host" + std::to_string(j) + ".example.com/p"; };
    std::vector<std::string> urls, items;
    for (size_t i = 0; i < 2 * kUrls; ++i) urls.push_back(url(i % kUrls));
    for (size_t j = kUrls; j-- > 0;) {
        items.push_back(
            FakePhishingService::ScoredItem(url(j), static_cast<int>(j % 90 + 1), url(j)));
    }
    items.push_back(FakePhishingService::ScoredItem(url(0), 77, "again"));
    items.push_back(FakePhishingService::ScoredItem("nobody.example.com/x", 5, "stray"));
    const std::string reply = FakePhishingService::Reply(200, items);
    m_service.On("1.0/url", "getphishscore",
                 [reply](const FakeCloudService::Request&) { return reply; });
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords(urls);
    EXPECT_TRUE(Run(run, kGetPhishScore, records));
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t j = i % kUrls;
        ASSERT_EQ(records[i].status, Orvex::StatusCloud);
        EXPECT_EQ(records[i].score, j == 0 ? 77 : static_cast<int>(j % 90 + 1));
        EXPECT_EQ(records[i].target, j == 0 ? "again" : url(j));
    }
    ASSERT_EQ(RequestsOf("getphishscore").size(), 1u);
    EXPECT_EQ(UrlsOf(RequestsOf("getphishscore")[0]).size(), kUrls);  // each URL once
}

TEST_P(PhishingScoreLookupTest, FailuresFailWhatIsNotAnswered) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused connection" : "status 500");
        CallbackLog::Instance().Clear();
        m_phishing.SetStatus("getphishscore", 500);
        LookupModeRun run(GetParam(), Config(refused));
        auto records = PhishRecords({"example.com/a", "", "10.1.2.3"});
        bool result = Run(run, kGetPhishScore, records);
        run.Stop();
        // A refused reply fails the invalid record too; a refused connection only the open one.
        EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{7, refused ? 6 : 7, 5}));
        EXPECT_TRUE(result);
    }
}

TEST_P(PhishingScoreLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_phishing.AnswerScore("example.com/a", 50);
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"example.com/a"});
    EXPECT_TRUE(Run(run, kGetPhishScore, records));
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_EQ(records[0].score, 50);
    EXPECT_EQ(RequestsOf("getphishscore").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PhishingScoreLookupTest, kModes, LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
