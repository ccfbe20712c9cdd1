// The IP module's hooks and the argument and switch checks of the exported IP functions that do
// not run a lookup (the three lookups' checks are in their own tests).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ip/IpDb.h"
#include "tests/ip/IpLookupFixture.h"

namespace OrvexTest {
namespace {

class IpModuleTest : public ::testing::Test {
  protected:
    IpModuleTest() : m_service(FramedOnly()), m_ips(m_service) {}

    FakeCloudService m_service;
    FakeIpService m_ips;
};

TEST_F(IpModuleTest, WithIpLookupsOffEveryFunctionRefuses) {
    Orvex::ConfigData data = IpConfig(m_service);
    data.EnableIp = 0;
    LookupModeRun run(LookupMode::Sync, data);
    char buffer[16] = "untouched";
    EXPECT_FALSE(Orvex::GetIpCategory(0, buffer, sizeof(buffer)));
    EXPECT_EQ(Orvex::ThreatMaskCount(), 0);
    EXPECT_FALSE(Orvex::ThreatMaskFile(0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(Orvex::CurrentThreatCount(), 0u);
    EXPECT_FALSE(Orvex::IpLoadExisting());
    EXPECT_FALSE(Orvex::IpCheckForUpdate());
    int32_t major = 5, minor = 6, update = 7;
    EXPECT_FALSE(Orvex::GetIpDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(update, 0);
    run.Stop();
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_F(IpModuleTest, WithoutADatabase) {
    LookupModeRun run(LookupMode::Sync, IpConfig(m_service));
    EXPECT_EQ(Orvex::CurrentThreatCount(), 0u);
    int32_t major = 5, minor = 6, update = 7;
    EXPECT_FALSE(Orvex::GetIpDatabaseVersion(major, minor, update));
    EXPECT_EQ(major + minor + update, 0);
    char buffer[16];
    EXPECT_FALSE(Orvex::ThreatMaskFile(0, nullptr, sizeof(buffer)));
    EXPECT_FALSE(Orvex::ThreatMaskFile(0, buffer, 0));
}

TEST_F(IpModuleTest, TheCachesLiveFromStartToShutdown) {
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Clean(70));
    Orvex::ConfigData data = IpConfig(m_service);
    for (bool ipOn : {true, false}) {
        SCOPED_TRACE(ipOn ? "EnableIp on" : "EnableIp off");
        data.EnableIp = ipOn ? 1 : 0;
        LookupModeRun run(LookupMode::Sync, data);
        // A started module caches what it is given; a module that did not start caches nothing.
        Orvex::IpInfo answer;
        answer.ip = FakeIpService::Number("192.0.2.7");
        answer.reputationdata = std::make_shared<Orvex::IpReputationData>();
        answer.reputationdata->expires = INT32_MAX;
        Orvex::IpDb::Instance().AddReputation(answer);
        Orvex::IpInfo probe;
        probe.ip = answer.ip;
        EXPECT_EQ(Orvex::IpDb::Instance().GetReputation(probe), ipOn);
        run.Stop();
        Orvex::IpInfo after;
        after.ip = answer.ip;
        EXPECT_FALSE(Orvex::IpDb::Instance().GetReputation(after));
    }
}

}  // namespace
}  // namespace OrvexTest
