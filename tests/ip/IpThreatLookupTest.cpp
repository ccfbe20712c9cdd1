// GetIpThreatInfo end to end in every mode: answered from the local IP database (its real-time
// updates first) whenever one is installed, whatever "CloudLookups" says; without one, the
// service's "getinfo" answers, uncached; with neither, no result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip/IpDb.h"
#include "tests/ip/IpDbTestSupport.h"
#include "tests/ip/IpLookupFixture.h"

namespace OrvexTest {
namespace {

using Orvex::GetIpThreatInfo;
using Orvex::IpInfo;

using IpThreatLookupTest = IpServiceTest;

TEST_P(IpThreatLookupTest, WithADatabaseEveryAddressIsAnsweredLocally) {
    for (bool cloud : {true, false}) {
        SCOPED_TRACE(cloud ? "cloud lookups on" : "cloud lookups off");
        Orvex::ConfigData data = Config();
        data.CloudLookups = cloud ? 1 : 0;
        LookupModeRun run(GetParam(), data);
        Orvex::IpDb& db = Orvex::IpDb::Instance();
        db.SetDatabase(ListOf({IpRow("198.51.100.0/24", 0x4, 20), IpRow("203.0.113.9", 0x2, 50),
                               IpRow("203.0.113.10", 0x8, 60)}),
                       1, 0, 0x6);
        // The overlay names a new threat above 2^31 and clears one of the database's.
        db.ApplyUpdate(ListOf({IpRow("203.0.113.9", 0x80000000u, 0), IpRow("203.0.113.10", 0)}), 3);
        auto records = Ips({"198.51.100.77", "192.0.2.1", "203.0.113.9", "203.0.113.10", "10.0.0.1",
                            "not-an-address", "198.51.100.77"});
        for (IpInfo& record : records) {
            record.threat_mask = 0x100;
            record.reputation = 9;
        }
        Counters::Take();
        EXPECT_TRUE(run.Lookup(&GetIpThreatInfo, records.data(), records.size()));
        run.Stop();
        EXPECT_EQ(Statuses(records), (std::vector<int32_t>{4, 4, 4, 4, 5, 6, 4}));
        const struct {
            uint32_t mask;
            unsigned reputation;
        } expected[] = {{0x4, 20}, {0, 9}, {0x80000000u, 0}, {0, 0}, {0, 9}, {0x100, 9}, {0x4, 20}};
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].threat_mask, expected[i].mask) << i;
            EXPECT_EQ(records[i].reputation, expected[i].reputation) << i;
        }
        EXPECT_EQ(m_service.RequestCount(), 0u);
        Counters counters = Counters::Take();
        EXPECT_EQ(counters[Counters::kIpThreat], 5);  // one per valid public record
        EXPECT_EQ(counters[Counters::kCloud], 0);
        EXPECT_EQ(counters[Counters::kCache], 0);
        EXPECT_EQ(counters[Counters::kNet], 0);
        ExpectOneCallback(records);
    }
}

TEST_P(IpThreatLookupTest, WithoutADatabaseTheServiceAnswersEveryRecordUncached) {
    m_ips.AnswerInfo("200.0.0.1", FakeIpService::Threat(0xFFFFFFFFu, 5, 1, "x", "1", 1, 2, 3));
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Clean(75));
    LookupModeRun run(GetParam(), Config());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto records = Ips({"200.0.0.1", "192.0.2.7", "200.0.0.1"});
        records[0].requestid = 5;
        EXPECT_TRUE(run.Lookup(&GetIpThreatInfo, records.data(), records.size()));
        EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1, 1}));
        EXPECT_EQ(records[0].threat_mask, 0xFFFFFFFFu);
        EXPECT_EQ(records[2].threat_mask, 0xFFFFFFFFu);
        EXPECT_EQ(records[0].reputation, 5);
        EXPECT_EQ(records[1].threat_mask, 0u);
        EXPECT_EQ(records[1].reputation, 75);
        // The details are the reputation lookup's: the threat lookup keeps none.
        EXPECT_FALSE(records[0].reputationdata);
    }
    run.Stop();
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 2u);  // nothing cached
    EXPECT_EQ(requests[1].body,
              "{\"requestid\":5,\"ips\":[" + std::to_string(FakeIpService::Number("192.0.2.7")) +
                  ",3355443201]," +
                  "\"queries\":[\"getinfo\"],\"oemid\":\"oem-secret\",\"deviceid\":"
                  "\"device-secret\",\"uid\":\"uid-secret\",\"ipint\":1}");
}

TEST_P(IpThreatLookupTest, WithoutADatabaseAndCloudLookupsOffThereIsNoResult) {
    Orvex::ConfigData data = Config();
    data.CloudLookups = 0;
    LookupModeRun run(GetParam(), data);
    auto records = Ips({"192.0.2.7", "127.0.0.1"});
    EXPECT_TRUE(run.Lookup(&GetIpThreatInfo, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(m_service.RequestCount(), 0u);
    ExpectOneCallback(records);
}

TEST_P(IpThreatLookupTest, FailuresFailTheOpenRecords) {
    ExpectFailures(&GetIpThreatInfo, "getinfo");
}

// A failed exchange still counts the records answered before it (here the private address, 5)
// as IP-threat lookups, on top of the one classification lookup of the public address.
TEST_P(IpThreatLookupTest, AFailedExchangeCountsTheAnsweredRecords) {
    Orvex::ConfigData data = Config();
    data.OrvexServer = "127.0.0.1";
    data.OrvexPort = ClosedPort();
    LookupModeRun run(GetParam(), data);
    auto records = Ips({"192.0.2.7", "10.1.2.3", "127.0.0.1"});
    Counters::Take();
    run.Lookup(&GetIpThreatInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{7, 5, 5}));
    Counters counters = Counters::Take();
    EXPECT_EQ(counters[Counters::kIpThreat], 1 + 2);
    EXPECT_EQ(counters[Counters::kCloud], 0);
    ExpectOneCallback(records);
}

TEST_P(IpThreatLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Clean(70));
    ExpectRestart(&GetIpThreatInfo, "getinfo");
}

TEST_P(IpThreatLookupTest, ArgumentChecksTouchNothing) {
    ExpectArgumentChecks(&GetIpThreatInfo, false);
}

INSTANTIATE_TEST_SUITE_P(Modes, IpThreatLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
