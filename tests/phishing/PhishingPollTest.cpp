// GetPhishQueryResponse end to end against the fake service in every mode: polls that the
// service answers 202 until the ticket is ready, refused polls, the poll limit, a missing ticket,
// and a poll whose connection the service closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/phishing/PhishingFixture.h"
#include "tests/support/SilentService.h"

namespace OrvexTest {
namespace {

class PhishingPollTest : public PhishingServiceTest {
  protected:
    // Submits the URLs; every one gets the ticket "ticket-1".
    std::vector<OrvexPhishing> Submitted(LookupModeRun& run, const std::vector<std::string>& urls) {
        auto records = PhishRecords(urls);
        Run(run, kSubmitPhishQuery, records);
        for (const OrvexPhishing& record : records) EXPECT_EQ(record.ticket, "ticket-1");
        CallbackLog::Instance().Clear();
        return records;
    }
};

TEST_P(PhishingPollTest, NotReadyTwiceThenAnswered) {
    m_phishing.SetPollsBeforeReady(2);
    m_phishing.AnswerExamined("a.com/1", 95, "Pay");
    m_phishing.AnswerExamined("b.com/2", 3);
    LookupModeRun run(GetParam(), Config());
    auto records = Submitted(run, {"http://a.com/1", "b.com/2", "c.com/3"});
    records[0].requestid = 5;
    for (int poll = 1; poll <= 2; ++poll) {
        SCOPED_TRACE(poll);
        EXPECT_TRUE(Run(run, kGetPhishQueryResponse, records));
        CallbackLog::Instance().Clear();
        EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{0, 0, 0}));
        EXPECT_EQ(records[0].attempts, poll);
    }
    EXPECT_TRUE(Run(run, kGetPhishQueryResponse, records));
    run.Stop();
    // c.com/3 has no answer yet: it stays pending.
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(records[0].score, 95);
    EXPECT_EQ(records[0].target, "Pay");
    EXPECT_EQ(records[1].score, 3);
    EXPECT_EQ(records[0].attempts, 3);
    EXPECT_EQ(m_phishing.Polls("ticket-1"), 3);
    auto polls = RequestsOf("getphishqueryresponse");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].body,
              "{\"requestid\":5,\"queries\":[\"getphishqueryresponse\"],\"oemid\":\"oem-secret\","
              "\"deviceid\":\"device-secret\",\"uid\":\"uid-secret\",\"phishrequestticket\":"
              "\"ticket-1\"}");
}

TEST_P(PhishingPollTest, RefusedPollsAndUnknownUrlsFailWhatIsNotAnswered) {
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"status 400", "{\"status\":400}"},
        {"status 403", "{\"status\":403,\"statusdescription\":\"no\"}"},
        {"an unknown url",
         FakePhishingService::Reply(200, {FakePhishingService::ScoredItem("x.com/9", 1, "")})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CallbackLog::Instance().Clear();
        m_service.On("1.0/url", "getphishqueryresponse",
                     [&](const FakeCloudService::Request&) { return test.reply; });
        LookupModeRun run(GetParam(), Config());
        auto records = PhishRecords({"a.com/1", "b.com/2", "c.com/3"});
        for (OrvexPhishing& record : records) record.ticket = "T";
        records[1].status = Orvex::StatusCloud;
        records[2].status = Orvex::StatusInvalid;
        bool result = Run(run, kGetPhishQueryResponse, records);
        run.Stop();
        EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{7, 1, 7}));
        // Made: the records tell what the service refused.
        EXPECT_TRUE(result);
    }
}

TEST_P(PhishingPollTest, PollsStopAfterTheLimit) {
    m_phishing.SetPollsBeforeReady(1000);
    LookupModeRun run(GetParam(), Config());
    auto records = Submitted(run, {"a.com/1", "b.com/2"});
    records[1].status = Orvex::StatusCloud;
    records[0].attempts = 600;
    EXPECT_TRUE(Run(run, kGetPhishQueryResponse, records));
    CallbackLog::Instance().Clear();
    EXPECT_EQ(records[0].attempts, 601);
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(m_phishing.Polls("ticket-1"), 1);

    bool result = Run(run, kGetPhishQueryResponse, records);
    run.Stop();
    EXPECT_EQ(result, !Sync());
    EXPECT_EQ(records[0].attempts, 601);
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{7, 7}));
    EXPECT_EQ(m_phishing.Polls("ticket-1"), 1) << "the 602nd poll is not sent";
}

TEST_P(PhishingPollTest, NoTicketMarksEveryRecordInvalid) {
    LookupModeRun run(GetParam(), Config());
    auto records = PhishRecords({"a.com/1", "b.com/2"});
    records[1].ticket = "T";
    records[1].status = Orvex::StatusCloud;
    bool result = Run(run, kGetPhishQueryResponse, records);
    run.Stop();
    EXPECT_EQ(result, !Sync());
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{6, 6}));
    EXPECT_EQ(records[0].attempts, 0);
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

// A poll whose connection the service closed is sent again; a "not ready" answer to the second
// still ends the task, so the host can poll again.
TEST_P(PhishingPollTest, ARestartedPollThatIsNotReadyEndsItsTask) {
    // The service counts the poll whose connection it closes, too.
    m_phishing.SetPollsBeforeReady(2);
    m_phishing.AnswerExamined("a.com/1", 40);
    LookupModeRun run(GetParam(), Config());
    auto records = Submitted(run, {"a.com/1"});
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    EXPECT_TRUE(Run(run, kGetPhishQueryResponse, records));
    CallbackLog::Instance().Clear();
    EXPECT_EQ(records[0].status, Orvex::StatusPending);
    EXPECT_EQ(RequestsOf("getphishqueryresponse").size(), 2u);

    EXPECT_TRUE(Run(run, kGetPhishQueryResponse, records));
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_EQ(records[0].score, 40);
    EXPECT_EQ(records[0].attempts, 2);
}

TEST_P(PhishingPollTest, AFailedConnectionFailsThePendingRecords) {
    LookupModeRun run(GetParam(), Config(true));
    auto records = PhishRecords({"a.com/1", "b.com/2"});
    records[0].ticket = "T";
    records[1].status = Orvex::StatusCloud;
    bool result = Run(run, kGetPhishQueryResponse, records);
    run.Stop();
    EXPECT_TRUE(result);
    EXPECT_EQ(PhishStatuses(records), (std::vector<int32_t>{7, 1}));
}

// A service that takes the connection and never answers: the exchange times out, which ends the
// open records at 7 in every mode, as any other failed exchange of these lookups does.
TEST_P(PhishingPollTest, ATimedOutSubmissionOrPollFailsItsOpenRecords) {
    SilentService silent;
    Orvex::ConfigData data = Config();
    data.OrvexServer = "127.0.0.1";
    data.OrvexPort = silent.port();
    LookupModeRun run(GetParam(), data);
    auto submitted = PhishRecords({"http://a.com/1", "b.com/2"});
    Run(run, kSubmitPhishQuery, submitted);
    EXPECT_EQ(PhishStatuses(submitted), (std::vector<int32_t>{7, 7}));
    CallbackLog::Instance().Clear();
    auto polled = PhishRecords({"a.com/1"});
    polled[0].ticket = "ticket-1";
    Run(run, kGetPhishQueryResponse, polled);
    EXPECT_EQ(PhishStatuses(polled), (std::vector<int32_t>{7}));
    run.Stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, PhishingPollTest, kModes, LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
