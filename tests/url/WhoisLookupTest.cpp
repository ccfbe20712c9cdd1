// LookupWhoisBasic end to end against the fake service in every mode: the "getwhoisinfo" request
// over the clean hosts, complete, failed, incomplete and unmatched results, failures, restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/url/UrlLookupFixture.h"

namespace OrvexTest {
namespace {

using Orvex::LookupWhoisBasic;
using Orvex::WhoisBasicRequest;

// The record's texts in reading order.
std::vector<std::string> Texts(const Orvex::WhoisBasicData& w) {
    return {w.domainname,
            w.audit_auditupdateddate,
            w.contactemail,
            w.createddate,
            w.expiresdate,
            w.nameservers,
            w.registrarname,
            w.standardregcreateddate,
            w.standardregexpiresdate,
            w.standardregupdateddate,
            w.registrant_city,
            w.registrant_country,
            w.registrant_email,
            w.registrant_name,
            w.registrant_organization,
            w.registrant_postalcode,
            w.registrant_state,
            w.registrant_street1,
            w.registrant_telephone};
}

std::vector<std::string> ExpectedTexts(const std::string& tag, size_t count = 19) {
    std::vector<std::string> out;
    for (const std::string& member : FakeUrlService::WhoisMembers()) {
        out.push_back(out.size() < count ? member + ":" + tag : "");
    }
    return out;
}

using WhoisLookupTest = UrlServiceTest;

TEST_P(WhoisLookupTest, CompleteRecordsForEveryRecordOfTheHost) {
    m_urls.AnswerWhois("example.com", FakeUrlService::Whois("first"));
    m_urls.AnswerWhois("example.com", FakeUrlService::Whois("second"));
    UrlModeRun run(GetParam(), Config());
    auto records = Records<WhoisBasicRequest>({"http://www.example.com/a", "example.com/b"});
    records[0].requestid = 5;
    EXPECT_TRUE(run.Lookup(&LookupWhoisBasic, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    for (const WhoisBasicRequest& record : records) {
        EXPECT_EQ(record.host, "example.com");
        EXPECT_TRUE(record.whois.valid);
        // Both take the first result for their host.
        EXPECT_EQ(Texts(record.whois), ExpectedTexts("first"));
    }
    auto requests = RequestsOf("getwhoisinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              "{\"requestid\":\"5\",\"urls\":[\"example.com\",\"example.com\"],"
              "\"queries\":[\"getwhoisinfo\"],\"oemid\":\"oem-secret\",\"deviceid\":\"device-"
              "secret\",\"uid\":\"uid-secret\"}");
}

TEST_P(WhoisLookupTest, OnlyInvalidUrlsStillSendAnEmptyRequest) {
    UrlModeRun run(GetParam(), Config());
    auto records = Records<WhoisBasicRequest>({"[broken", "x"});
    run.Lookup(&LookupWhoisBasic, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{6, 6}));
    auto requests = RequestsOf("getwhoisinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(cJSON_GetArraySize(requests[0].Member("urls")), 0);
}

TEST_P(WhoisLookupTest, ResultsThatDoNotAnswer) {
    struct Case {
        const char* name;
        std::string resultHost;
        std::string answer;
        int32_t status;
        size_t textsRead;
        std::string errormsg;
    };
    std::string incomplete = FakeUrlService::Whois("t");
    incomplete.replace(incomplete.find("\"expiresdate\":"), strlen("\"expiresdate\""),
                       "\"expiresdate_\"");
    const Case cases[] = {
        {"host differs in case", "Example.com", FakeUrlService::Whois("t"), 5, 0, ""},
        {"error code", "example.com", "{\"errorcode\":3,\"errormsg\":\"no such domain\"}", 7, 0,
         "no such domain"},
        {"incomplete record", "example.com", incomplete, 0, 4, ""},
        {"no getwhoisinfo", "example.com", "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog::Instance().Clear();
        m_service.On("1.0/url", "getwhoisinfo", [&](const FakeCloudService::Request&) {
            std::string queries = c.answer.empty() ? "{}" : "{\"getwhoisinfo\":" + c.answer + "}";
            return FakeCloudService::Reply("{\"status\":200,\"results\":[{\"url\":\"" +
                                           c.resultHost + "\",\"queries\":" + queries + "}]}");
        });
        UrlModeRun run(GetParam(), Config());
        auto records = Records<WhoisBasicRequest>({"example.com/a"});
        run.Lookup(&LookupWhoisBasic, records.data(), records.size());
        run.Stop();
        EXPECT_EQ(records[0].status, c.status);
        EXPECT_FALSE(records[0].whois.valid);
        EXPECT_EQ(records[0].whois.errormsg, c.errormsg);
        EXPECT_EQ(Texts(records[0].whois), ExpectedTexts("t", c.textsRead));
    }
}

// A result of the host without its answer object does not hide a later one that has it.
TEST_P(WhoisLookupTest, AResultWithoutItsAnswerIsPassedOver) {
    m_service.On("1.0/url", "getwhoisinfo", [](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(
            "{\"status\":200,\"results\":[" + UrlResultItem("getwhoisinfo", "example.com", "") +
            "," + UrlResultItem("getwhoisinfo", "example.com", FakeUrlService::Whois("t")) + "]}");
    });
    UrlModeRun run(GetParam(), Config());
    auto records = Records<WhoisBasicRequest>({"example.com/a"});
    run.Lookup(&LookupWhoisBasic, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_TRUE(records[0].whois.valid);
    EXPECT_EQ(Texts(records[0].whois), ExpectedTexts("t"));
}

TEST_P(WhoisLookupTest, AskedWhateverCloudLookupsSays) {
    m_urls.AnswerWhois("example.com", FakeUrlService::Whois("t"));
    Orvex::ConfigData data = Config();
    data.CloudLookups = 0;
    UrlModeRun run(GetParam(), data);
    auto records = Records<WhoisBasicRequest>({"example.com/a"});
    run.Lookup(&LookupWhoisBasic, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
}

TEST_P(WhoisLookupTest, FailuresFailTheOpenRecords) {
    ExpectFailures(&LookupWhoisBasic, 6, 6);
}

TEST_P(WhoisLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_urls.AnswerWhois("example.com", FakeUrlService::Whois("t"));
    ExpectRestart(&LookupWhoisBasic, "getwhoisinfo");
}

TEST_P(WhoisLookupTest, ArgumentChecksTouchNothing) {
    ExpectArgumentChecks(&LookupWhoisBasic);
}

INSTANTIATE_TEST_SUITE_P(Modes, WhoisLookupTest,
                         ::testing::Values(UrlMode::Sync, UrlMode::Threaded, UrlMode::Event),
                         UrlModeParamName);

}  // namespace
}  // namespace OrvexTest
