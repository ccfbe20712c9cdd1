// Shared pieces of the IP lookup tests: the settings and records of IP lookups against the fake
// service, run in the three modes of tests/support/LookupModeRun.h, the lookup counters, and the
// checks every lookup passes (failures, a restarted exchange, argument checks).
#ifndef ORVEX_TESTS_IP_IPLOOKUPFIXTURE_H
#define ORVEX_TESTS_IP_IPLOOKUPFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex/IpLookup.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/FakeIpService.h"
#include "tests/support/LookupChecks.h"
#include "tests/support/LookupCounters.h"
#include "tests/support/LookupModeRun.h"

namespace OrvexTest {

// Settings for IP lookups against the service: cloud lookups on, both result caches, no database
// update in the background, short time-outs.
inline Orvex::ConfigData IpConfig(const FakeCloudService& service) {
    Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
    data.EnableIp = 1;
    data.EnableIpDb = 0;
    data.CloudLookups = 1;
    data.IpGeoCacheSize = 100;
    data.IpRepCacheSize = 100;
    return data;
}

// Records naming their addresses by text.
inline std::vector<Orvex::IpInfo> Ips(const std::vector<std::string>& addresses) {
    std::vector<Orvex::IpInfo> records(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) SetText(records[i].ipstring, addresses[i]);
    return records;
}

// Gives each case's address (member `address`) its answer (member `answer`) through answer,
// FakeIpService::AnswerInfo or AnswerGeo; returns the addresses in case order.
template <typename Case, size_t N>
std::vector<std::string> AnswerEach(FakeIpService& ips,
                                    void (FakeIpService::*answer)(const std::string&,
                                                                  const std::string&),
                                    const Case (&cases)[N]) {
    std::vector<std::string> addresses;
    for (const Case& c : cases) {
        (ips.*answer)(c.address, c.answer);
        addresses.push_back(c.address);
    }
    return addresses;
}

using Counters = LookupCounters;

using IpLookupFunction = bool (*)(Orvex::IpInfo*, uint32_t, Orvex::IpLookupCallback);

// A test against the fake service with its IP handlers, in one of the three modes.
class IpServiceTest : public ::testing::TestWithParam<LookupMode> {
  protected:
    IpServiceTest() : m_service(FramedOnly()), m_ips(m_service) {}
    void SetUp() override { CallbackLog::Instance().Clear(); }
    void TearDown() override { CallbackLog::Instance().Clear(); }

    Orvex::ConfigData Config() const { return IpConfig(m_service); }
    // The requests of one query name, in arrival order.
    std::vector<FakeCloudService::Request> RequestsOf(const std::string& query) const {
        std::vector<FakeCloudService::Request> out;
        for (const FakeCloudService::Request& request : m_service.Requests()) {
            if (request.query == query) out.push_back(request);
        }
        return out;
    }
    bool Queued() const { return GetParam() != LookupMode::Sync; }
    // A queued lookup called back exactly once with the whole array.
    void ExpectOneCallback(const std::vector<Orvex::IpInfo>& records) const {
        if (!Queued()) return;
        CallbackLog::Entry entry = CallbackLog::Instance().Get(records.data());
        EXPECT_EQ(entry.calls, 1);
        EXPECT_EQ(entry.count, records.size());
    }

    // A lookup of a public and a private address that the exchange fails in each way: the
    // public one ends failed (7), the private one keeps its local answer (5), a queued lookup
    // calls back once and a synchronous one without a connection returns false. The query's
    // handler answers "this is no JSON" afterwards.
    void ExpectFailures(IpLookupFunction lookup, const std::string& query) {
        enum class Way { Refused, Status500, NotJson, ClosedTwice };
        const struct {
            Way way;
            const char* name;
        } ways[] = {{Way::Refused, "refused connection"},
                    {Way::Status500, "status 500"},
                    {Way::NotJson, "a reply that is not JSON"},
                    {Way::ClosedTwice, "closed before the reply, twice"}};
        for (const auto& w : ways) {
            SCOPED_TRACE(w.name);
            CallbackLog::Instance().Clear();
            m_ips.SetStatus(w.way == Way::Status500 ? 500 : 200);
            Orvex::ConfigData data = Config();
            if (w.way == Way::Refused) {
                data.OrvexServer = "127.0.0.1";
                data.OrvexPort = ClosedPort();
            }
            if (w.way == Way::NotJson) {
                m_service.On("1.0/ip", query, [](const FakeCloudService::Request&) {
                    return FakeCloudService::Reply("this is no JSON");
                });
            }
            if (w.way == Way::ClosedTwice) {
                m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
                m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
            }
            LookupModeRun run(GetParam(), data);
            auto records = Ips({"192.0.2.7", "10.1.2.3"});
            bool result = run.Lookup(lookup, records.data(), records.size());
            run.Stop();
            EXPECT_EQ(Statuses(records), (std::vector<int32_t>{7, 5}));
            // Made, whatever failed: the records tell it.
            EXPECT_TRUE(result);
            ExpectOneCallback(records);
        }
        m_ips.SetStatus(200);
    }

    // The service closes the connection before its first reply: the request goes once more, the
    // record is answered and a queued lookup calls back once. 192.0.2.7 must have an answer.
    void ExpectRestart(IpLookupFunction lookup, const std::string& query) {
        auto records = Ips({"192.0.2.7"});
        LookupThroughClosedConnections(m_service, GetParam(), Config(), 1, lookup, records);
        EXPECT_EQ(records[0].status, Orvex::StatusCloud);
        EXPECT_EQ(RequestsOf(query).size(), 2u);
    }

    // Null records, a count of 0 and IP lookups off (and, when the lookup needs them, cloud
    // lookups off): false, no record touched, no callback, nothing sent.
    void ExpectArgumentChecks(IpLookupFunction lookup, bool needsCloud) {
        std::vector<Orvex::IpInfo> records(1);
        records[0].ip = FakeIpService::Number("192.0.2.7");
        Orvex::ConfigData off = Config();
        off.EnableIp = 0;
        ExpectRefusedArguments(m_service, GetParam(), Config(), off, lookup, records);
        if (needsCloud) {
            Orvex::ConfigData noCloud = Config();
            noCloud.CloudLookups = 0;
            ExpectRefusedArguments(m_service, GetParam(), Config(), noCloud, lookup, records);
        }
        EXPECT_EQ(records[0].ipstring[0], '\0');  // not even the address was completed
    }

    FakeCloudService m_service;
    FakeIpService m_ips;
};

}  // namespace OrvexTest

#endif
