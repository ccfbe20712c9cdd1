// SubmitPhishQuery end to end against the fake service in every mode: the "submitphishquery"
// request, the ticket for the pending records, the answers the reply gives at once and the
// matching of its items to the records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/phishing/PhishingFixture.h"

namespace OrvexTest {
namespace {

using PhishingSubmitTest = PhishingServiceTest;

TEST_P(PhishingSubmitTest, KnownUrlsAreAnsweredTheOthersShareOneTicket) {
    m_phishing.KnowSubmitted("known.com/x", 88, "Shop");
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords(
        {"http://New.org/a?q", "known.com/x", "", "192.168.0.9/admin", "other.net", "new.org/a"});
    records[0].requestid = 9;
    EXPECT_TRUE(Run(run, kSubmitPhishQuery, records));
    run.Stop();
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{0, 1, 6, 5, 0, 0}));
    EXPECT_EQ(records[1].score, 88);
    EXPECT_EQ(records[1].target, "Shop");
    EXPECT_EQ(records[1].ticket, "");
    for (int i : {0, 4, 5}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].ticket, "ticket-1");
        EXPECT_EQ(records[i].score, 0);
    }
    EXPECT_EQ(records[0].url, "new.org/a");
    auto requests = RequestsOf("submitphishquery");
    ASSERT_EQ(requests.size(), 1u);
    // Pending URLs in array order, duplicates kept.
    EXPECT_EQ(requests[0].body,
              "{\"requestid\":9,\"urls\":[\"new.org/a\",\"known.com/x\",\"other.net\",\"new.org/"
              "a\"],\"queries\":[\"submitphishquery\"],\"oemid\":\"oem-secret\",\"deviceid\":"
              "\"device-secret\",\"uid\":\"uid-secret\",\"phishcrawlspeed\":\"slow\"}");
}

TEST_P(PhishingSubmitTest, ItemsWithoutAUrl) {
    struct Case {
        const char* name;
        std::string submitted;  // the "submitphishquery" object
        std::vector<int32_t> statuses;
        int32_t score;
        const char* ticket;
    };
    const Case cases[] = {
        {"a ticket",
         "{\"phishrequestticket\":\"T-7\",\"score\":0,\"target\":\"\"}",
         {0, 0, 0},
         0,
         "T-7"},
        {"a score without a ticket", "{\"score\":80,\"target\":\"ignored\"}", {1, 1, 1}, 80, ""},
        {"neither", "{\"score\":0}", {0, 0, 0}, 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CallbackLog::Instance().Clear();
        m_service.On("1.0/url", "submitphishquery", [&](const FakeCloudService::Request&) {
            return FakePhishingService::Reply(
                200, {"{\"queries\":{\"submitphishquery\":" + test.submitted + "}}"});
        });
        LookupModeRun run(GetParam(), Config());
        auto records = PhishRecords({"a.com/1", "b.com/2", "c.com/3"});
        EXPECT_TRUE(Run(run, kSubmitPhishQuery, records));
        run.Stop();
        EXPECT_EQ(PhishStatuses(records), test.statuses);
        for (const OrvexPhishing& record : records) {
            EXPECT_EQ(record.score, test.score);
            EXPECT_EQ(record.target, "");
            EXPECT_EQ(record.ticket, test.ticket);
        }
    }
}

TEST_P(PhishingSubmitTest, AnItemNamesARecordByItsUrlOrWithHttpInFront) {
    struct Case {
        const char* itemUrl;
        std::vector<int32_t> statuses;  // for example.com/a, b.org/b
    };
    const Case cases[] = {
        {"example.com/a", {1, 0}},
        {"http://example.com/a", {1, 0}},
        {"https://example.com/a", {7, 7}},  // names no record: every pending one fails
        {"unknown.net/z", {7, 7}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.itemUrl);
        CallbackLog::Instance().Clear();
        m_service.On("1.0/url", "submitphishquery", [&](const FakeCloudService::Request&) {
            return FakePhishingService::Reply(
                200, {FakePhishingService::ScoredItem(test.itemUrl, 66, "Target")});
        });
        LookupModeRun run(GetParam(), Config());
        auto records = PhishRecords({"example.com/a", "b.org/b"});
        EXPECT_TRUE(Run(run, kSubmitPhishQuery, records));
        run.Stop();
        EXPECT_EQ(PhishStatuses(records), test.statuses);
        if (test.statuses[0] == 1) {
            EXPECT_EQ(records[0].score, 66);
            EXPECT_EQ(records[0].target, "Target");
        }
    }
}

TEST_P(PhishingSubmitTest, RecordsWithTheSameUrlTakeOneItemEach) {
    m_service.On("1.0/url", "submitphishquery", [](const FakeCloudService::Request&) {
        return FakePhishingService::Reply(200,
                                          {FakePhishingService::ScoredItem("d.com/x", 1, "a"),
                                           FakePhishingService::ScoredItem("d.com/x", 2, "b")});
    });
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"d.com/x", "d.com/x"});
    EXPECT_TRUE(Run(run, kSubmitPhishQuery, records));
    run.Stop();
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(records[0].score, 1);
    EXPECT_EQ(records[1].score, 2);
}

// A batch of many URLs, each asked twice, answered in another order with one item per record,
// half of the second ones naming their URL with "http://" in front: each item answers the first
// record of its URL still pending, and an item for a URL none of whose records is pending any
// more answers the first of them again.
TEST_P(PhishingSubmitTest, ManyItemsInAnotherOrderAnswerTheFirstPendingRecordOfTheirUrl) {
    constexpr size_t kUrls = 1000;
    const auto url = [](size_t j) { return "host" + std::to_string(j) + ".example.com/p"; };
    std::vector<std::string> urls, items;
    for (size_t i = 0; i < 2 * kUrls; ++i) urls.push_back(url(i % kUrls));
    for (size_t j = kUrls; j-- > 0;) {
        items.push_back(FakePhishingService::ScoredItem(url(j), 1, url(j) + "#1"));
    }
    for (size_t j = 0; j < kUrls; ++j) {
        const std::string named = j % 2 == 0 ? "http://" + url(j) : url(j);
        items.push_back(FakePhishingService::ScoredItem(named, 2, url(j) + "#2"));
    }
    items.push_back(FakePhishingService::ScoredItem("http://" + url(0), 3, "third"));
    const std::string reply = FakePhishingService::Reply(200, items);
    m_service.On("1.0/url", "submitphishquery",
                 [reply](const FakeCloudService::Request&) { return reply; });
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords(urls);
    EXPECT_TRUE(Run(run, kSubmitPhishQuery, records));
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(records[i].status, Orvex::StatusCloud);
        const std::string expected = url(i % kUrls) + (i < kUrls ? "#1" : "#2");
        EXPECT_EQ(records[i].target, i == 0 ? "third" : expected);
    }
}

TEST_P(PhishingSubmitTest, NothingPendingStillSendsAnEmptyList) {
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"", "127.0.0.1"});
    EXPECT_TRUE(Run(run, kSubmitPhishQuery, records));
    run.Stop();
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{6, 5}));
    auto requests = RequestsOf("submitphishquery");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(UrlsOf(requests[0]).empty());
}

TEST_P(PhishingSubmitTest, ARefusedReplyChangesNothingAFailedConnectionFailsThePending) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused connection" : "status 500");
        CallbackLog::Instance().Clear();
        m_phishing.SetStatus("submitphishquery", 500);
        LookupModeRun run(GetParam(), Config(refused));
        auto records = PhishRecords({"example.com/a", ""});
        bool result = Run(run, kSubmitPhishQuery, records);
        run.Stop();
        EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{refused ? 7 : 0, 6}));
        EXPECT_EQ(records[0].ticket, "");
        EXPECT_TRUE(result);
    }
}

TEST_P(PhishingSubmitTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"example.com/a"});
    EXPECT_TRUE(Run(run, kSubmitPhishQuery, records));
    run.Stop();
    // The service gave its first ticket with the reply it did not send.
    EXPECT_EQ(records[0].ticket, "ticket-2");
    EXPECT_EQ(RequestsOf("submitphishquery").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PhishingSubmitTest, kModes, LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
