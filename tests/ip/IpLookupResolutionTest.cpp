// IP lookups whose service is named, in event mode with the loop on a thread of its own and the
// lookups submitted from other host threads: the name resolves late or never, and each callback
// frees its records. The submitting call must not touch a record or its task once handed over
// (the address sanitizer build reports any touch of a freed record).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/ip/IpLookupFixture.h"
#include "tests/support/FakeDnsServer.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

constexpr int kThreads = 3;
constexpr int kPerThread = 4;

std::atomic<int> g_freed(0);
std::atomic<int> g_failed(0);
std::atomic<int> g_answered(0);

void FreeRecords(Orvex::IpInfo* records, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].status == Orvex::StatusFailed) ++g_failed;
        if (records[i].status == Orvex::StatusCloud) ++g_answered;
    }
    delete[] records;
    ++g_freed;
}

struct NameCase {
    const char* name;
    int delayMs;  // -1: never answered
};

class IpLookupResolutionThreadedTest : public ::testing::TestWithParam<NameCase> {
  protected:
    IpLookupResolutionThreadedTest()
        : m_service(FramedOnly()), m_ips(m_service), m_resolver(m_dns) {}

    FakeCloudService m_service;
    FakeIpService m_ips;
    FakeDnsServer m_dns;
    ScopedTestResolver m_resolver;
};

TEST_P(IpLookupResolutionThreadedTest, RecordsFreedInTheCallbackAreNotTouchedAgain) {
    const NameCase& c = GetParam();
    if (c.delayMs < 0)
        m_dns.Ignore(c.name);
    else
        m_dns.Answer(c.name, m_service.address(), 60, c.delayMs);
    m_ips.AnswerInfo("198.51.100.1", FakeIpService::Clean(80));
    Orvex::ConfigData data = IpConfig(m_service);
    data.OrvexServer = c.name;
    data.IpRepCacheSize = 0;
    ScopedConfig config(data);
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);
    ASSERT_TRUE(Orvex::Initialize());
    g_freed = g_failed = g_answered = 0;
    std::thread loop([&] { poll.EventLoop(); });
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([] {
            for (int i = 0; i < kPerThread; ++i) {
                Orvex::IpInfo* records = new Orvex::IpInfo[1];
                SetText(records[0].ipstring, "198.51.100.1");
                Orvex::GetIpReputationInfo(records, 1, &FreeRecords);
            }
        });
    }
    for (std::thread& host : hosts) host.join();
    const int total = kThreads * kPerThread;
    EXPECT_TRUE(WaitFor([&] { return g_freed.load() >= total; }));
    poll.Exit();
    loop.join();
    Orvex::Shutdown();
    EXPECT_EQ(g_freed.load(), total);
    if (c.delayMs < 0) {
        EXPECT_EQ(g_failed.load(), total);
    } else {
        EXPECT_EQ(g_answered.load(), total);
        EXPECT_EQ(m_dns.Queries(c.name), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, IpLookupResolutionThreadedTest,
                         ::testing::Values(NameCase{"late.test", 100}, NameCase{"silent.test", -1}),
                         [](const auto& info) {
                             return std::string(info.param.delayMs < 0 ? "NeverAnswered"
                                                                       : "AnsweredLate");
                         });

}  // namespace
}  // namespace OrvexTest
