// The four statistics lookups end to end against the fake service in every mode: the request,
// the record, locations and count arrays read, the echo check, the reply's failures, restarts and
// connection failures, each ending with exactly one callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cdb/CdbLookupFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/VanishingService.h"

namespace OrvexTest {
namespace {

using Orvex::CdbAppStatsRequest;
using Orvex::CdbFileStatsRequest;
using Orvex::CdbIpStatsRequest;
using Orvex::CdbUrlStatsRequest;

std::vector<uint32_t> Five(const uint32_t (&counts)[5]) {
    return std::vector<uint32_t>(counts, counts + 5);
}

void Fill(uint32_t (&counts)[5], uint32_t value) {
    for (uint32_t& count : counts) count = value;
}

// A complete URL answer: the record, both locations and the five count arrays.
std::string CompleteUrlAnswer() {
    return FakeCdbService::Stats({
        {"info", R"({"url":"http://example.com/x","domain":"example.com","reputation":40})"},
        {"country", FakeCdbService::Location("DE", {1, 2, 3, 4, 5})},
        {"city", FakeCdbService::Location("Munich", {5, 4, 3, 2, 1})},
        {"virtuallyhosted", FakeCdbService::Counts({10, 11, 12, 13, 14})},
        {"outlink", FakeCdbService::Counts({20, 21, 22, 23, 24})},
        {"domain", FakeCdbService::Counts({30, 31, 32, 33, 34})},
        {"file", FakeCdbService::Counts({40, 41, 42, 43, 44})},
        {"app", FakeCdbService::Counts({50, 51, 52, 53, 54})},
    });
}

using CdbStatsLookupTest = CdbServiceTest;

TEST_P(CdbStatsLookupTest, UrlStatisticsFillTheRequest) {
    m_cdb.Answer("geturlstats", "example.com", CompleteUrlAnswer());
    LookupModeRun run(GetParam(), Config());
    CdbUrlStatsRequest request;
    SetText(request.url, "http://www.example.com/x");
    request.requestid = 17;
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupUrlStats, &request));
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusCloud);
    EXPECT_EQ(request.host, "example.com");
    EXPECT_EQ(request.info.url, "http://example.com/x");
    EXPECT_EQ(request.info.reputation, 40);
    EXPECT_EQ(request.country.location, "DE");
    EXPECT_EQ(Five(request.country.counts), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(request.city.location, "Munich");
    EXPECT_EQ(Five(request.city.counts), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(Five(request.virtuallyhosted), (std::vector<uint32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(Five(request.outlink), (std::vector<uint32_t>{20, 21, 22, 23, 24}));
    EXPECT_EQ(Five(request.domain), (std::vector<uint32_t>{30, 31, 32, 33, 34}));
    EXPECT_EQ(Five(request.file), (std::vector<uint32_t>{40, 41, 42, 43, 44}));
    EXPECT_EQ(Five(request.app), (std::vector<uint32_t>{50, 51, 52, 53, 54}));
    ExpectOneCallback(&request);

    auto sent = RequestsOf("geturlstats");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "1.0/cdb");
    EXPECT_EQ(sent[0].body,
              R"({"requestid":"17","cdbs":["example.com"],"queries":["geturlstats"],)"
              R"("oemid":"oem-secret","deviceid":"device-secret","uid":"uid-secret"})");
    LookupCounters counters = LookupCounters::Take();
    EXPECT_EQ(counters[LookupCounters::kCdbUrl], 1);
    EXPECT_EQ(counters[LookupCounters::kNet], 1);
}

TEST_P(CdbStatsLookupTest, EveryKindReadsItsOwnCountArrays) {
    // Each kind's answer also carries the arrays of the others, which it must not read.
    const std::vector<std::pair<std::string, std::string>> arrays = {
        {"virtuallyhosted", FakeCdbService::Counts({1, 1, 1, 1, 1})},
        {"outlink", FakeCdbService::Counts({2, 2, 2, 2, 2})},
        {"domain", FakeCdbService::Counts({3, 3, 3, 3, 3})},
        {"file", FakeCdbService::Counts({4, 4, 4, 4, 4})},
        {"app", FakeCdbService::Counts({5, 5, 5, 5, 5})},
        {"IP_CLASSC", FakeCdbService::Counts({6, 6, 6, 6, 6})}};
    auto answer = [&arrays](const std::string& info) {
        auto members = arrays;
        members.push_back({"info", info});
        return FakeCdbService::Stats(members);
    };
    m_cdb.Answer("getipstats", "8.8.8.8", answer(R"({"ip":"8.8.8.8","threat_mask":2147483648})"));
    m_cdb.Answer("getappstats", "com.example", answer(R"({"pkg_name":"com.example"})"));
    m_cdb.Answer("getfilestats", "0123abcd", answer(R"({"md5":"0123abcd","file_size":"7"})"));
    LookupModeRun run(GetParam(), Config());

    CdbIpStatsRequest ip;
    SetText(ip.ip, "8.8.8.8");
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupIpStats, &ip));
    CdbAppStatsRequest app;
    app.item = "com.example";
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupAppStats, &app));
    CdbFileStatsRequest file;
    file.item = "0123abcd";
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupFileStats, &file));
    run.Stop();

    EXPECT_EQ(ip.status, Orvex::StatusCloud);
    EXPECT_STREQ(ip.info.ip, "8.8.8.8");
    EXPECT_EQ(ip.info.threat_mask, 0x80000000u);
    EXPECT_EQ(Five(ip.virtuallyhosted), (std::vector<uint32_t>(5, 1)));
    EXPECT_EQ(Five(ip.app), (std::vector<uint32_t>(5, 5)));
    EXPECT_EQ(Five(ip.ip_classC), (std::vector<uint32_t>(5, 6)));

    EXPECT_EQ(app.status, Orvex::StatusCloud);
    EXPECT_EQ(app.info.pkg_name, "com.example");
    EXPECT_EQ(Five(app.domain), (std::vector<uint32_t>(5, 3)));
    EXPECT_EQ(Five(app.ip_classC), (std::vector<uint32_t>(5, 6)));

    EXPECT_EQ(file.status, Orvex::StatusCloud);
    EXPECT_EQ(file.info.md5, "0123abcd");
    EXPECT_EQ(file.info.file_size, 7u);
    EXPECT_EQ(Five(file.app), (std::vector<uint32_t>(5, 5)));
    EXPECT_EQ(Five(file.domain), (std::vector<uint32_t>(5, 3)));
    EXPECT_EQ(Five(file.ip_classC), (std::vector<uint32_t>(5, 6)));

    for (const void* request : {static_cast<const void*>(&ip), static_cast<const void*>(&app),
                                static_cast<const void*>(&file)}) {
        ExpectOneCallback(request);
    }
    EXPECT_EQ(RequestsOf("getipstats")[0].body.find(R"("cdbs":["8.8.8.8"])") != std::string::npos,
              true);
    LookupCounters counters = LookupCounters::Take();
    EXPECT_EQ(counters[LookupCounters::kCdbIp], 1);
    EXPECT_EQ(counters[LookupCounters::kCdbApp], 1);
    EXPECT_EQ(counters[LookupCounters::kCdbFile], 1);
    EXPECT_EQ(counters[LookupCounters::kNet], 3);
}

TEST_P(CdbStatsLookupTest, AChangedEchoIsLoggedAndStillRead) {
    const struct {
        const char* name;
        std::optional<std::string> echo;
        bool logged;
        std::string line;
    } cases[] = {
        {"same", std::string("abc.test"), false, ""},
        {"changed", std::string("xyz.test"), true,
         "CDB for abc.test/x changed in response to xyz.test"},
        {"missing", std::nullopt, true, "CDB for abc.test/x changed in response to \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_cdb.Answer("geturlstats", "abc.test", CompleteUrlAnswer());
        m_cdb.Echo("abc.test", c.echo);
        CapturedLog log(4);
        LookupModeRun run(GetParam(), Config());
        CdbUrlStatsRequest request;
        SetText(request.url, "abc.test/x");
        EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupUrlStats, &request));
        run.Stop();
        EXPECT_EQ(request.status, Orvex::StatusCloud);
        EXPECT_EQ(request.info.url, "http://example.com/x");
        EXPECT_EQ(log.Contains("changed in response to"), c.logged) << log.Text();
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        }
    }
}

TEST_P(CdbStatsLookupTest, ANonZeroErrorCodeFails) {
    m_cdb.Answer("getappstats", "com.example",
                 R"({"errorcode":3,"info":{"pkg_name":"x"},"domain":[1,2,3,4,5]})");
    LookupModeRun run(GetParam(), Config());
    CdbAppStatsRequest request;
    request.item = "com.example";
    Fill(request.domain, 9);
    run.Lookup(&Orvex::CdbLookupAppStats, &request);
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusFailed);
    EXPECT_EQ(request.info.pkg_name, "");
    EXPECT_EQ(Five(request.domain), (std::vector<uint32_t>(5, 9)));
    ExpectOneCallback(&request);
    EXPECT_EQ(LookupCounters::Take()[LookupCounters::kCdbApp], 0);
}

TEST_P(CdbStatsLookupTest, RepliesWithoutARecordGiveNoResult) {
    const struct {
        const char* name;
        std::string item;
        std::string answer;  // empty: no result at all ("results":[])
    } cases[] = {
        {"results empty", "none.example", ""},
        {"info missing", "noinfo.example", FakeCdbService::Stats({{"domain", "[1,2,3,4,5]"}})},
        {"info null", "nullinfo.example", FakeCdbService::Stats({{"info", "null"}})},
        {"info a text", "textinfo.example", FakeCdbService::Stats({{"info", "\"x\""}})},
        {"query member null", "nullmember.example", "null"},
    };
    for (const auto& c : cases) {
        if (!c.answer.empty()) m_cdb.Answer("getfilestats", c.item, c.answer);
    }
    LookupModeRun run(GetParam(), Config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CdbFileStatsRequest request;
        request.item = c.item;
        Fill(request.domain, 9);
        EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupFileStats, &request));
        EXPECT_EQ(request.status, Orvex::StatusNoResult);
        EXPECT_EQ(Five(request.domain), (std::vector<uint32_t>(5, 9)));
        ExpectOneCallback(&request);
    }
    run.Stop();
    // No result counts as answered.
    EXPECT_EQ(LookupCounters::Take()[LookupCounters::kCdbFile], 5);
}

TEST_P(CdbStatsLookupTest, MissingOrMalformedPartsKeepTheirValues) {
    m_cdb.Answer(
        "getipstats", "203.0.113.9",
        FakeCdbService::Stats({{"info", "{}"},
                               {"city", FakeCdbService::Location("Rome", {1, 2, 3, 4, 5, 6})},
                               {"app", FakeCdbService::Counts({1, 2, 3, 4})},
                               {"virtuallyhosted", "[1,\"x\",3,-4,5e20]"}}));
    LookupModeRun run(GetParam(), Config());
    CdbIpStatsRequest request;
    SetText(request.ip, "203.0.113.9");
    request.country.location = "before";
    Fill(request.country.counts, 9);
    Fill(request.city.counts, 9);
    Fill(request.app, 9);
    Fill(request.virtuallyhosted, 9);
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupIpStats, &request));
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusCloud);
    EXPECT_EQ(request.country.location, "before");
    EXPECT_EQ(Five(request.country.counts), (std::vector<uint32_t>(5, 9)));
    EXPECT_EQ(request.city.location, "Rome");
    EXPECT_EQ(Five(request.city.counts), (std::vector<uint32_t>(5, 9)));
    EXPECT_EQ(Five(request.app), (std::vector<uint32_t>(5, 9)));
    EXPECT_EQ(Five(request.virtuallyhosted), (std::vector<uint32_t>{1, 9, 3, 0, 4294967295u}));
}

TEST_P(CdbStatsLookupTest, FailedRepliesAndConnections) {
    const struct {
        const char* name;
        bool refused;
        int status;
    } cases[] = {{"status 500", false, 500}, {"status 202", false, 202}, {"refused", true, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog::Instance().Clear();
        m_cdb.SetStatus(c.status);
        m_cdb.Answer("geturlstats", "example.com", CompleteUrlAnswer());
        LookupModeRun run(GetParam(), c.refused ? RefusedConfig() : Config());
        CdbUrlStatsRequest request;
        SetText(request.url, "example.com/a");
        bool result = run.Lookup(&Orvex::CdbLookupUrlStats, &request);
        run.Stop();
        EXPECT_EQ(request.status, Orvex::StatusFailed);
        EXPECT_TRUE(result) << "made: the request tells the failure";
        EXPECT_EQ(Five(request.app), (std::vector<uint32_t>(5, 0)));
        ExpectOneCallback(&request);
        EXPECT_EQ(LookupCounters::Take()[LookupCounters::kCdbUrl], 0);
    }
    m_cdb.SetStatus(200);
}

TEST_P(CdbStatsLookupTest, RestartsAfterTheServiceClosed) {
    const struct {
        const char* name;
        int closes;
        int32_t status;
        size_t requests;
    } cases[] = {{"once", 1, Orvex::StatusCloud, 2}, {"twice", 2, Orvex::StatusFailed, 2}};
    m_cdb.Answer("geturlstats", "example.com", CompleteUrlAnswer());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = RequestsOf("geturlstats").size();
        for (int i = 0; i < c.closes; ++i) {
            m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
        }
        LookupModeRun run(GetParam(), Config());
        CdbUrlStatsRequest request;
        SetText(request.url, "example.com/a");
        run.Lookup(&Orvex::CdbLookupUrlStats, &request);
        run.Stop();
        EXPECT_EQ(request.status, c.status);
        EXPECT_EQ(RequestsOf("geturlstats").size() - before, c.requests);
        ExpectOneCallback(&request);
    }
}

// The reconnect of the restart is refused inside the read that restarted: the nested call ends
// the lookup, and the outer one, whose read then fails, must not touch the request again.
TEST_P(CdbStatsLookupTest, RestartThenRefusedReconnectReportsOnce) {
    VanishingService vanishing;
    Orvex::ConfigData data = Config();
    data.OrvexServer = "127.0.0.1";
    data.OrvexPort = vanishing.port();
    LookupModeRun run(GetParam(), data);
    CdbUrlStatsRequest request;
    SetText(request.url, "example.com/a");
    run.Lookup(&Orvex::CdbLookupUrlStats, &request);
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusFailed);
    EXPECT_TRUE(vanishing.served());
    ExpectOneCallback(&request);
    EXPECT_EQ(LookupCounters::Take()[LookupCounters::kCdbUrl], 0);
}

// A request record used again tells this lookup's result, not the last one's.
TEST_P(CdbStatsLookupTest, AReusedRequestTellsThisLookup) {
    m_cdb.Answer("geturlstats", "example.com", CompleteUrlAnswer());
    LookupModeRun run(GetParam(), Config());
    CdbUrlStatsRequest request;
    SetText(request.url, "example.com/a");
    run.Lookup(&Orvex::CdbLookupUrlStats, &request);
    ASSERT_EQ(request.status, Orvex::StatusCloud);

    m_cdb.Answer("geturlstats", "example.com", FakeCdbService::Stats({}));
    run.Lookup(&Orvex::CdbLookupUrlStats, &request);
    EXPECT_EQ(request.status, Orvex::StatusNoResult);

    request.status = Orvex::StatusCloud;
    m_cdb.SetStatus(500);
    run.Lookup(&Orvex::CdbLookupUrlStats, &request);
    EXPECT_EQ(request.status, Orvex::StatusFailed);
    run.Stop();
    m_cdb.SetStatus(200);
}

INSTANTIATE_TEST_SUITE_P(Modes, CdbStatsLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
