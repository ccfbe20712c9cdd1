// The names of the threat types: fetched from the service ("getthreatlist") while none are known,
// by one exchange however often they are asked for, read from the reply's "threats", and given
// out by GetIpCategory and ThreatMaskCount; in every mode.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ip/IpDb.h"
#include "ip/IpThreatListTask.h"
#include "tests/ip/IpLookupFixture.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

using Orvex::GetIpCategory;
using Orvex::ThreatMaskCount;

class IpThreatListTest : public IpServiceTest {
  protected:
    // Waits until no threat-list exchange is in flight; the event loop runs meanwhile in event
    // mode.
    static bool WaitForList(LookupModeRun& run) {
        // Whether an exchange is in flight is asked of the task class and not of the run, because
        // the exchange belongs to no single call.
        auto idle = [] { return !Orvex::IpThreatListTask::InFlight(); };
        // In event mode the exchange moves on only while the loop is run, so a plain wait on this
        // thread would never see it end.
        if (run.mode() == LookupMode::Event) return RunLoopUntil(run.poll(), idle);
        return WaitFor(idle);
    }
    static std::string Category(int32_t bit) {
        // The preset text would come back if the call reported success without writing a name.
        char name[64] = "untouched";
        if (!GetIpCategory(bit, name, sizeof(name))) return "(none)";
        return name;
    }
};

TEST_P(IpThreatListTest, MissingNamesAreFetchedByOneExchange) {
    m_ips.AnswerThreats("[" + FakeIpService::ThreatType(0, "Spam") + "," +
                        FakeIpService::ThreatType(1, "Botnet") + "," +
                        FakeIpService::ThreatType(3, "Phishing") + "]");
    LookupModeRun run(GetParam(), Config());
    // Asking for the count is a question too: it returns 0 and starts the exchange that the calls
    // below must not repeat.
    EXPECT_EQ(ThreatMaskCount(), 0);
    // Asked many times before the names arrive: the first question starts the exchange.
    char name[32];
    // The results are ignored, since it depends on the mode whether the names have arrived by now.
    for (int i = 0; i < 5; ++i) GetIpCategory(0, name, sizeof(name));
    ASSERT_TRUE(WaitForList(run));
    EXPECT_EQ(Category(0), "Spam");
    EXPECT_EQ(Category(3), "Phishing");
    EXPECT_EQ(Category(2), "(none)");  // a bit without a name asks nothing
    // The count is the highest named bit plus one, not the number of names: bits 0, 1 and 3 give
    // 4.
    EXPECT_EQ(ThreatMaskCount(), 4);
    // If the question about bit 2 had started another exchange, this lets it finish, so that its
    // request would be seen in the count below.
    ASSERT_TRUE(WaitForList(run));
    run.Stop();
    auto requests = RequestsOf("getthreatlist");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "1.0/ip");
    EXPECT_EQ(requests[0].body,
              "{\"queries\":[\"getthreatlist\"],\"oemid\":\"oem-secret\",\"deviceid\":\"device-"
              "secret\",\"uid\":\"uid-secret\"}");
}

TEST_P(IpThreatListTest, ElementsThatNameNoMaskBitAreSkipped) {
    // None of these elements names a bit: a bit sent as text, a category that is no text, bits
    // outside 0 to 31, no bit at all, and a bare number. They stand before the good ones, so
    // reading has to go on after them.
    m_ips.AnswerThreats(
        "[{\"bit\":\"2\",\"category\":\"Text bit\"},{\"bit\":5,\"category\":7},"
        "{\"bit\":32,\"category\":\"Too high\"},{\"bit\":-1,\"category\":\"Negative\"},"
        "{\"category\":\"No bit\"},7," +
        FakeIpService::ThreatType(31, "Top") + "," + FakeIpService::ThreatType(6, "First") + "," +
        FakeIpService::ThreatType(6, "Second") + "]");
    LookupModeRun run(GetParam(), Config());
    EXPECT_EQ(ThreatMaskCount(), 0);
    ASSERT_TRUE(WaitForList(run));
    EXPECT_EQ(ThreatMaskCount(), 32);
    EXPECT_EQ(Category(31), "Top");
    // When two elements name the same bit, the later one stays.
    EXPECT_EQ(Category(6), "Second");
    for (int32_t bit : {2, 5, -1, 32}) EXPECT_EQ(Category(bit), "(none)") << bit;
}

TEST_P(IpThreatListTest, AFailedOrEmptyListKeepsTheNames) {
    LookupModeRun run(GetParam(), Config());
    for (const char* threats : {"[]", "no list"}) {
        SCOPED_TRACE(threats);
        // Names are set before each round, so that there is something to lose when the refresh
        // brings an empty list or fails.
        Orvex::IpDb::Instance().SetThreatTypes({{0, "Spam"}, {1, "Botnet"}});
        m_ips.AnswerThreats(threats);
        if (std::string(threats) == "no list") m_ips.SetStatus(500);
        // Known names ask nothing; a refresh does.
        EXPECT_EQ(Orvex::IpDb::Instance().ThreatMaskCount(true), 0);
        ASSERT_TRUE(WaitForList(run));
        EXPECT_EQ(ThreatMaskCount(), 2);
        EXPECT_EQ(Category(1), "Botnet");
    }
    run.Stop();
    // One request for each refresh; the questions after it found names and asked nothing.
    EXPECT_EQ(RequestsOf("getthreatlist").size(), 2u);
}

TEST_P(IpThreatListTest, AfterAFailureTheNextQuestionAsksAgain) {
    m_ips.SetStatus(500);
    LookupModeRun run(GetParam(), Config());
    EXPECT_EQ(ThreatMaskCount(), 0);
    ASSERT_TRUE(WaitForList(run));
    m_ips.SetStatus(200);
    m_ips.AnswerThreats("[" + FakeIpService::ThreatType(0, "Spam") + "]");
    // Returns the count as it was before its own exchange, so it is 0 in every mode even though
    // the service now answers.
    EXPECT_EQ(ThreatMaskCount(), 0);
    ASSERT_TRUE(WaitForList(run));
    EXPECT_EQ(ThreatMaskCount(), 1);
    run.Stop();
    EXPECT_EQ(RequestsOf("getthreatlist").size(), 2u);
}

TEST_P(IpThreatListTest, NamesAreCutToTheBuffer) {
    LookupModeRun run(GetParam(), Config());
    Orvex::IpDb::Instance().SetThreatTypes({{4, "Phishing"}});
    // Room for three characters and the terminator, so "Phishing" is cut to "Phi".
    char name[4] = "xyz";
    EXPECT_TRUE(GetIpCategory(4, name, sizeof(name)));
    EXPECT_STREQ(name, "Phi");
    // Without a buffer there is nowhere to put the name, so the call fails although bit 4 has one.
    EXPECT_FALSE(GetIpCategory(4, nullptr, 8));
    EXPECT_FALSE(GetIpCategory(4, name, 0));
    run.Stop();
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(IpThreatListTest, NothingIsAskedWithCloudLookupsOrIpLookupsOff) {
    for (bool ipOff : {false, true}) {
        SCOPED_TRACE(ipOff ? "EnableIp off" : "CloudLookups off");
        // Each round starts from a fresh configuration and turns off one of the two switches, so
        // each is shown to be enough by itself.
        Orvex::ConfigData data = Config();
        (ipOff ? data.EnableIp : data.CloudLookups) = 0;
        LookupModeRun run(GetParam(), data);
        char name[16] = "";
        EXPECT_FALSE(GetIpCategory(0, name, sizeof(name)));
        EXPECT_EQ(ThreatMaskCount(), 0);
        // Checked right after the questions, so an exchange that was started but had not reached
        // the service yet would show as well.
        EXPECT_FALSE(Orvex::IpThreatListTask::InFlight());
    }
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

// Runs each test above once in every mode, with the mode as part of the test's name.
INSTANTIATE_TEST_SUITE_P(Modes, IpThreatListTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
