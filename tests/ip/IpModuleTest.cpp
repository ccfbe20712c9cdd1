// The IP module's hooks and the argument and switch checks of the exported IP functions that do
// not run a lookup (the three lookups' checks are in their own tests).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ip/IpDb.h"
#include "tests/ip/IpLookupFixture.h"
#include "tests/support/IpDbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

// Checks through the exported functions how the IP module starts, loads its database, refuses
// calls and shuts down. The base fixture holds a fake service with its IP handlers, and a derived
// fixture adds a directory that it fills with database files. Each test adjusts a configuration,
// hands it to a LookupModeRun and calls the functions while that run is active. The module's state
// is shared by the whole process, so what one run leaves behind would show up in the next.
class IpModuleTest : public ::testing::Test {
  protected:
    IpModuleTest() : m_service(FramedOnly()), m_ips(m_service) {}

    // Declared before m_ips, whose constructor takes the service: members are built in declaration
    // order and destroyed in reverse.
    FakeCloudService m_service;
    FakeIpService m_ips;
};

TEST_F(IpModuleTest, WithIpLookupsOffEveryFunctionRefuses) {
    Orvex::ConfigData data = IpConfig(m_service);
    data.EnableIp = 0;
    LookupModeRun run(LookupMode::Sync, data);
    // A known text, so the comparison below shows that neither refused call wrote over it, not
    // even with an empty string.
    char buffer[16] = "untouched";
    EXPECT_FALSE(Orvex::GetIpCategory(0, buffer, sizeof(buffer)));
    EXPECT_EQ(Orvex::ThreatMaskCount(), 0);
    EXPECT_FALSE(Orvex::ThreatMaskFile(0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(Orvex::CurrentThreatCount(), 0u);
    EXPECT_FALSE(Orvex::IpLoadExisting());
    EXPECT_FALSE(Orvex::IpCheckForUpdate());
    // Non-zero start values prove that the failing call itself sets all three to 0, unlike the
    // text buffer, which a refusal leaves alone.
    int32_t major = 5, minor = 6, update = 7;
    EXPECT_FALSE(Orvex::GetIpDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(update, 0);
    run.Stop();
    // Read after Stop, so a request sent during the shutdown would count as well.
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

// Types 1 and 3 of version 5.1 in a database directory.
class IpModuleDatabaseTest : public IpModuleTest {
  protected:
    // Type 1 gets two rows and type 3 gets one, so a full load counts 2 + 1 = 3 threats; the /24
    // range counts as one. A failed write ends the test before its body runs.
    void SetUp() override {
        for (int type : {1, 3}) {
            IpDbFileSpec spec;
            spec.type = type;
            spec.major = 5;
            spec.minor = 1;
            spec.rows = type == 1 ? std::vector<IpDbRow>{IpRow("198.51.100.0/24", 2, 40),
                                                         IpRow("192.0.2.7", 2, 90)}
                                  : std::vector<IpDbRow>{IpRow("203.0.113.9", 8, 10)};
            ASSERT_TRUE(WriteIpDbFile(m_dir.File(IpDbFileName(type, 5, 1)), spec));
        }
    }
    Orvex::ConfigData Config() const {
        Orvex::ConfigData data = IpConfig(m_service);
        data.LocalDatabaseDirectory = m_dir.path();
        // One bit per file type: 2 + 8 = 10 selects types 1 and 3, the two that SetUp writes.
        data.IpFileMask = (1u << 1) | (1u << 3);
        return data;
    }

    TempDir m_dir;
};

TEST_F(IpModuleDatabaseTest, TheHostLoadsAndUpdatesTheDatabaseItself) {
    LookupModeRun run(LookupMode::Sync, Config());
    // The files are already there, but EnableIpDb is 0 in this configuration, so nothing is loaded
    // until the host asks.
    EXPECT_EQ(Orvex::CurrentThreatCount(), 0u);
    EXPECT_TRUE(Orvex::IpLoadExisting());
    EXPECT_EQ(Orvex::CurrentThreatCount(), 3u);
    int32_t major = 0, minor = 0, update = 9;
    EXPECT_TRUE(Orvex::GetIpDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(update, 0);
    char name[64] = "";
    EXPECT_TRUE(Orvex::ThreatMaskFile(3, name, sizeof(name)));
    EXPECT_EQ(name, IpDbFileName(3, 5, 1));
    // Type 2 has neither a file nor a bit in the mask.
    EXPECT_FALSE(Orvex::ThreatMaskFile(2, name, sizeof(name)));
    EXPECT_FALSE(Orvex::ThreatMaskFile(3, nullptr, sizeof(name)));

    auto records = Ips({"192.0.2.7", "198.51.100.9", "192.0.2.8"});
    EXPECT_TRUE(Orvex::GetIpThreatInfo(records.data(), records.size(), nullptr));
    // The first address has its own row, the second falls into the /24 range and the third matches
    // no row. A miss is an answer too: status 4 with an empty threat mask.
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{4, 4, 4}));
    EXPECT_EQ(records[0].threat_mask, 2u);
    EXPECT_EQ(records[0].reputation, 90);
    EXPECT_EQ(records[1].reputation, 40);
    EXPECT_EQ(records[2].threat_mask, 0u);

    // Each call asks the service which files are current (here it knows of no such query).
    const size_t asked = m_service.RequestCount();
    EXPECT_GE(asked, 1u);
    // True here does not mean that newer files were installed.
    EXPECT_TRUE(Orvex::IpCheckForUpdate());
    EXPECT_TRUE(m_service.WaitForRequests(asked + 1, kWaitMs));
    EXPECT_EQ(m_service.Requests().back().path, "1.0/localdb");
    EXPECT_EQ(Orvex::CurrentThreatCount(), 3u);  // a failed check keeps the database
}

TEST_F(IpModuleDatabaseTest, WithAThreadPoolTheModuleLoadsTheDatabaseInTheBackground) {
    Orvex::ConfigData data = Config();
    data.EnableIpDb = 1;
    data.IpUpdateTimeMins = 60;
    LookupModeRun run(LookupMode::Threaded, data);
    // The load runs on another thread, so the count is polled instead of read once.
    EXPECT_TRUE(WaitFor([] { return Orvex::CurrentThreatCount() == 3u; }));
    run.Stop();
    EXPECT_EQ(Orvex::CurrentThreatCount(), 0u);
}

TEST_F(IpModuleTest, TheCachesLiveFromStartToShutdown) {
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Clean(70));
    Orvex::ConfigData data = IpConfig(m_service);
    // Both passes use the same address, so an entry that outlived the first shutdown would be
    // found in the second pass.
    for (bool ipOn : {true, false}) {
        SCOPED_TRACE(ipOn ? "EnableIp on" : "EnableIp off");
        data.EnableIp = ipOn ? 1 : 0;
        LookupModeRun run(LookupMode::Sync, data);
        // A started module caches what it is given; a module that did not start caches nothing.
        Orvex::IpInfo answer;
        answer.ip = FakeIpService::Number("192.0.2.7");
        answer.reputationdata = std::make_shared<Orvex::IpReputationData>();
        // The latest possible expiry, so that a miss can only mean an absent entry, not an
        // outdated one.
        answer.reputationdata->expires = INT32_MAX;
        Orvex::IpDb::Instance().AddReputation(answer);
        // A fresh record with nothing but the address, so a hit must come from the cache.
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
