// GetIpGeoInfo end to end against the fake service in every mode: the "getgeoinfo" request, the
// reading of its reply, duplicates, the geolocation cache and failures.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ip/IpDb.h"
#include "tests/ip/IpLookupFixture.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

using Orvex::GetIpGeoInfo;
using Orvex::IpGeoData;
using Orvex::IpInfo;

// The ten texts of a record, in field order.
std::vector<std::string> Texts(const IpGeoData& geo) {
    // The order must match FakeIpService::GeoMembers, because Tagged builds the expected texts
    // from that list and the two vectors are compared place by place. The asn is a number and is
    // checked separately.
    return {geo.country,   geo.region,       geo.state,   geo.city, geo.latitude,
            geo.longitude, geo.organization, geo.carrier, geo.tld,  geo.sld};
}

// What the fake service's record for a tag should read as: each text is its member name, a colon
// and the tag, such as "city:a". Including the name shows up two members that were swapped.
std::vector<std::string> Tagged(const std::string& tag) {
    std::vector<std::string> out;
    for (const std::string& member : FakeIpService::GeoMembers()) out.push_back(member + ":" + tag);
    return out;
}

using IpGeoLookupTest = IpServiceTest;

TEST_P(IpGeoLookupTest, AnsweredByTheServiceWithTheRequestAsSent) {
    m_ips.AnswerGeo("200.0.0.1", FakeIpService::Geo("a", "64500"));
    m_ips.AnswerGeo("198.51.100.1", FakeIpService::Geo("b", nullptr));
    LookupModeRun run(GetParam(), Config());
    auto records = Ips({"200.0.0.1", "198.51.100.1", "10.0.0.1"});
    records[0].requestid = 7;
    // Discards what was counted before the lookup, so that the counts taken at the end belong to
    // this call alone.
    Counters::Take();
    EXPECT_TRUE(run.Lookup(&GetIpGeoInfo, records.data(), records.size()));
    run.Stop();

    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1, 5}));
    ASSERT_TRUE(records[0].geodata);
    EXPECT_EQ(Texts(*records[0].geodata), Tagged("a"));
    EXPECT_EQ(records[0].geodata->asn, 64500u);
    // Read after the lookup, so the expiry, one day after the answer came, can't lie beyond now +
    // 86400. The lower bound allows five seconds for the run itself.
    const int64_t now = time(nullptr);
    EXPECT_GE(records[0].geodata->expires, now + 86400 - 5);
    EXPECT_LE(records[0].geodata->expires, now + 86400);
    ASSERT_TRUE(records[1].geodata);
    EXPECT_EQ(Texts(*records[1].geodata), Tagged("b"));
    // A record without an asn member gives 0, and its texts are still read.
    EXPECT_EQ(records[1].geodata->asn, 0u);
    EXPECT_FALSE(records[2].geodata);

    auto requests = RequestsOf("getgeoinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "1.0/ip");
    EXPECT_EQ(requests[0].body,
              "{\"requestid\":7,\"ips\":[" + std::to_string(FakeIpService::Number("198.51.100.1")) +
                  ",3355443201]," +
                  "\"queries\":[\"getgeoinfo\"],\"oemid\":\"oem-secret\",\"deviceid\":"
                  "\"device-secret\",\"uid\":\"uid-secret\",\"ipint\":1}");
    Counters counters = Counters::Take();
    EXPECT_EQ(counters[Counters::kIpGeo], 3);  // the private address counts as answered
    // Two addresses were answered by the service, but they travelled in one request.
    EXPECT_EQ(counters[Counters::kCloud], 2);
    EXPECT_EQ(counters[Counters::kNet], 1);
    ExpectOneCallback(records);
}

TEST_P(IpGeoLookupTest, AutonomousSystemNumbersAndMissingTexts) {
    // The asn arrives as text and its leading digits are used. 4200000000 is above INT32_MAX and
    // must be kept whole, 4294967296 is one too large for 32 bits and gives 0 instead of the
    // largest value, and "AS64500" doesn't start with a digit. Members that aren't JSON strings
    // are treated as missing, and a bad asn doesn't fail the record.
    const struct {
        const char* address;
        const char* answer;
        uint32_t asn;
        const char* organization;
    } cases[] = {
        {"192.0.2.1", "{\"asn\":\"\",\"organization\":\"Org\"}", 0, "Org"},
        {"192.0.2.2", "{\"asn\":\"64500\",\"city\":\"C\"}", 64500, ""},
        {"192.0.2.3", "{\"asn\":\"4200000000 (private)\"}", 4200000000u, ""},
        {"192.0.2.4", "{\"asn\":\"4294967296\"}", 0, ""},
        {"192.0.2.5", "{\"asn\":\"AS64500\"}", 0, ""},
        {"192.0.2.6", "{\"asn\":64500,\"organization\":5}", 0, ""},
    };
    LookupModeRun run(GetParam(), Config());
    auto records = Ips(AnswerEach(m_ips, &FakeIpService::AnswerGeo, cases));
    run.Lookup(&GetIpGeoInfo, records.data(), records.size());
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(records[i].geodata) << cases[i].answer;
        EXPECT_EQ(records[i].geodata->asn, cases[i].asn) << cases[i].answer;
        EXPECT_EQ(records[i].geodata->organization, cases[i].organization) << cases[i].answer;
    }
    EXPECT_EQ(records[1].geodata->city, "C");
    EXPECT_EQ(records[1].geodata->country, "");
}

TEST_P(IpGeoLookupTest, EveryRecordOfAnAddressGetsTheAnswerSentOnce) {
    m_ips.AnswerGeo("192.0.2.7", FakeIpService::Geo("a", "1"));
    LookupModeRun run(GetParam(), Config());
    auto records = Ips({"192.0.2.7", "192.0.2.7", "192.0.2.7"});
    records[1].status = Orvex::StatusCloud;  // answered by an earlier call: left alone
    run.Lookup(&GetIpGeoInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_FALSE(records[1].geodata);
    // Compares pointers: both open records share one object.
    EXPECT_EQ(records[0].geodata, records[2].geodata);
    auto requests = RequestsOf("getgeoinfo");
    ASSERT_EQ(requests.size(), 1u);
    // Three records name the address, but it is sent once.
    EXPECT_EQ(cJSON_GetArraySize(requests[0].Member("ips")), 1);
}

TEST_P(IpGeoLookupTest, ACachedAnswerIsSharedAndADayOldOneAskedAgain) {
    m_ips.AnswerGeo("192.0.2.7", FakeIpService::Geo("a", "1"));
    m_ips.AnswerGeo("192.0.2.8", FakeIpService::Geo("fresh", "2"));
    LookupModeRun run(GetParam(), Config());
    auto first = Ips({"192.0.2.7"});
    run.Lookup(&GetIpGeoInfo, first.data(), first.size());
    ASSERT_EQ(first[0].status, Orvex::StatusCloud);
    IpInfo stale;
    stale.ip = FakeIpService::Number("192.0.2.8");
    stale.geodata = std::make_shared<IpGeoData>();
    stale.geodata->city = "stale";
    // Uses the real time, as this lookup doesn't run on a test clock. One second in the past is
    // enough to make the entry stale.
    stale.geodata->expires = static_cast<int32_t>(time(nullptr)) - 1;
    Orvex::IpDb::Instance().AddGeo(stale);

    auto second = Ips({"192.0.2.7", "192.0.2.8"});
    Counters::Take();
    run.Lookup(&GetIpGeoInfo, second.data(), second.size());
    run.Stop();
    EXPECT_EQ(Statuses(second), (std::vector<int32_t>{2, 1}));
    // The same object as in the first call, so the hit was shared and not copied.
    EXPECT_EQ(second[0].geodata, first[0].geodata);
    ASSERT_TRUE(second[1].geodata);
    EXPECT_EQ(second[1].geodata->city, "city:fresh");
    auto requests = RequestsOf("getgeoinfo");
    ASSERT_EQ(requests.size(), 2u);
    // The first request came from the warming call. The second holds just the stale address, since
    // the cached one needs no question to the service.
    EXPECT_EQ(cJSON_GetArraySize(requests[1].Member("ips")), 1);
    Counters counters = Counters::Take();
    EXPECT_EQ(counters[Counters::kCache], 1);
    EXPECT_EQ(counters[Counters::kCloud], 1);
}

TEST_P(IpGeoLookupTest, AFailedReplyIsLoggedForEveryRecord) {
    m_ips.AnswerGeo("192.0.2.7", FakeIpService::Geo("a", "1"));
    LookupModeRun run(GetParam(), Config());
    // Puts one address in the cache while the service still answers. It has to happen before the
    // status changes to 500, or there would be no cached record in the failing call.
    auto warm = Ips({"192.0.2.7"});
    run.Lookup(&GetIpGeoInfo, warm.data(), warm.size());
    ASSERT_EQ(warm[0].status, Orvex::StatusCloud);
    m_ips.SetStatus(500);
    CapturedLog log(3);
    auto records = Ips({"192.0.2.7", "192.0.2.8", "192.0.2.9"});
    run.Lookup(&GetIpGeoInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{2, 7, 7}));
    // The cached record keeps its status 2, yet the failure is logged for it as well: the message
    // goes out once for each record of the call, not just for those left open.
    for (const char* address : {"192.0.2.7", "192.0.2.8", "192.0.2.9"}) {
        EXPECT_EQ(log.Count(std::string("IpGeo for ") + address + " failed"), 1u) << address;
    }
    ExpectOneCallback(records);
}

TEST_P(IpGeoLookupTest, FailuresFailTheOpenRecords) {
    ExpectFailures(&GetIpGeoInfo, "getgeoinfo");
}

TEST_P(IpGeoLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    // The service needs an answer ready here, because the lookup is expected to work again once it
    // has restarted.
    m_ips.AnswerGeo("192.0.2.7", FakeIpService::Geo("a", "1"));
    ExpectRestart(&GetIpGeoInfo, "getgeoinfo");
}

TEST_P(IpGeoLookupTest, ArgumentChecksTouchNothing) {
    ExpectArgumentChecks(&GetIpGeoInfo, true);
}

// Runs each test above once per mode, so their expectations must hold whether the work is done in
// the call, on a thread or through events.
INSTANTIATE_TEST_SUITE_P(Modes, IpGeoLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
