// GetIpReputationInfo end to end against the fake service in every mode: the "getinfo" request as
// sent, the reading of its reply, duplicates, the reputation cache, local answers and failures.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ip/IpDb.h"
#include "tests/ip/IpLookupFixture.h"
#include "tests/support/JsonText.h"

namespace OrvexTest {
namespace {

using Orvex::GetIpReputationInfo;
using Orvex::IpInfo;

std::string N(const char* address) {
    return std::to_string(FakeIpService::Number(address));
}

using IpReputationLookupTest = IpServiceTest;

TEST_P(IpReputationLookupTest, AnsweredByTheServiceWithTheRequestAsSent) {
    // The arguments follow the order mask, reputation, threat count, domain, domain age as text,
    // then the first, last and current release dates, as the checks below read them back. The mask
    // has bit 31 set and the last date is negative, so a reading that mixes up signed and unsigned
    // numbers shows.
    m_ips.AnswerInfo("200.0.0.1", FakeIpService::Threat(0x80000004u, 20, 3, "bad.example", "12",
                                                        1600000000, 1700000000, -5));
    m_ips.AnswerInfo("198.51.100.1", FakeIpService::Clean(80));
    LookupModeRun run(GetParam(), Config());
    // The higher address comes first on purpose: the request below lists them in ascending order,
    // so the order of the records must not matter for matching answers to them.
    auto records = Ips({"200.0.0.1", "198.51.100.1"});
    records[0].requestid = 42;
    // Taking the counters also resets them, so the counts read after the lookup belong to this
    // lookup alone.
    Counters::Take();
    EXPECT_TRUE(run.Lookup(&GetIpReputationInfo, records.data(), records.size()));
    run.Stop();

    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(records[0].ip, 3355443201u);
    EXPECT_EQ(records[0].threat_mask, 0x80000004u);  // bit 31 survives the reading
    EXPECT_EQ(records[0].reputation, 20);
    ASSERT_TRUE(records[0].reputationdata);
    const Orvex::IpReputationData& threat = *records[0].reputationdata;
    EXPECT_EQ(threat.ip_status, 1);
    EXPECT_EQ(threat.threat_count, 3);
    EXPECT_EQ(threat.domain, "bad.example");
    EXPECT_EQ(threat.domain_age, 12);
    EXPECT_EQ(threat.first_release_date, 1600000000);
    EXPECT_EQ(threat.last_release_date, 1700000000);
    EXPECT_EQ(threat.current_release_date, -5);
    const int64_t now = time(nullptr);
    // An answer lives for one day, 86400 seconds, from the time it was read. The clock is read
    // here after the lookup, so the expiry cannot lie beyond now + 86400; the lower bound leaves
    // five seconds for a slow run.
    EXPECT_GE(threat.expires, now + 86400 - 5);
    EXPECT_LE(threat.expires, now + 86400);

    EXPECT_EQ(records[1].threat_mask, 0u);
    EXPECT_EQ(records[1].reputation, 80);
    ASSERT_TRUE(records[1].reputationdata);
    // A clean address gets a details object too. Callers tell it from a threat by "ip_status" 0
    // and the empty mask, not by a null pointer.
    EXPECT_EQ(records[1].reputationdata->ip_status, 0);

    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "1.0/ip");
    // The whole body is compared as text, so the order of the members counts as well as their
    // values. The addresses are sent as plain numbers in ascending order, and the id 42 comes from
    // the first record.
    EXPECT_EQ(requests[0].body, "{\"requestid\":42,\"ips\":[" + N("198.51.100.1") + "," +
                                    N("200.0.0.1") +
                                    "],\"queries\":[\"getinfo\"],\"oemid\":\"oem-secret\","
                                    "\"deviceid\":\"device-secret\",\"uid\":\"uid-secret\","
                                    "\"ipint\":1}");
    Counters counters = Counters::Take();
    // The lookup and cloud counters go up once for each record, the net counter once for each
    // exchange: two records answered by one request give 2, 2 and 1.
    EXPECT_EQ(counters[Counters::kIpRep], 2);
    EXPECT_EQ(counters[Counters::kCloud], 2);
    EXPECT_EQ(counters[Counters::kNet], 1);
    ExpectOneCallback(records);
}

TEST_P(IpReputationLookupTest, NoRequestIdWhenTheFirstRecordHasNone) {
    LookupModeRun run(GetParam(), Config());
    auto records = Ips({"192.0.2.7", "192.0.2.8"});
    // Only the second record carries an id. The request takes its id from the first record alone,
    // so this 9 must not be sent in its place.
    records[1].requestid = 9;
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    run.Stop();
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    // The member has to be absent, not sent as 0: a "requestid" of 0 would give a pointer that is
    // not null here.
    EXPECT_EQ(requests[0].Member("requestid"), nullptr);
    // Nothing answered: the records stay open.
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{0, 0}));
}

TEST_P(IpReputationLookupTest, EveryRecordOfAnAddressGetsTheAnswerSentOnce) {
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Threat(4, 30, 1, "d.example", "1", 1, 2, 3));
    m_ips.AnswerInfo("203.0.113.5", FakeIpService::Clean(90));
    LookupModeRun run(GetParam(), Config());
    // Four records name two addresses. The service is asked once for each address, and its answer
    // has to be spread over all records that share it.
    auto records = Ips({"203.0.113.5", "192.0.2.7", "192.0.2.7", "203.0.113.5"});
    // The same address given by number.
    records[2].ipstring[0] = '\0';
    // With the text emptied, the number alone names the address. The lookup writes the dotted text
    // back into the record, which the check of ipstring below relies on.
    records[2].ip = FakeIpService::Number("192.0.2.7");
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(records[2].threat_mask, 4u);
    EXPECT_EQ(records[2].reputation, 30);
    EXPECT_STREQ(records[2].ipstring, "192.0.2.7");
    // Comparing shared pointers compares the objects they point to, not their contents, so equal
    // but separate copies would fail here.
    EXPECT_EQ(records[1].reputationdata, records[2].reputationdata);  // one shared answer
    EXPECT_EQ(records[0].reputationdata, records[3].reputationdata);
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    const cJSON* ips = requests[0].Member("ips");
    // Four records shrink to two addresses, listed in ascending order of their numbers and not in
    // the order of the records.
    ASSERT_EQ(cJSON_GetArraySize(ips), 2);
    EXPECT_EQ(cJSON_GetArrayItem(ips, 0)->valuedouble, FakeIpService::Number("192.0.2.7"));
    EXPECT_EQ(cJSON_GetArrayItem(ips, 1)->valuedouble, FakeIpService::Number("203.0.113.5"));
}

// A batch of many addresses, each asked twice, answered in another order: each result goes to
// every record of its address still open, so a second result for an address answered already
// and one for an address nobody asked change no record.
TEST_P(IpReputationLookupTest, ManyResultsInAnotherOrderAnswerEveryRecordOfTheirAddress) {
    constexpr uint32_t kAddresses = 1000;
    constexpr uint32_t kFirst = 20u << 24;  // 20.0.0.0, public
    // Builds one result in the reply's form, with the address as decimal text. Only the address
    // and the mask vary, so the mask alone shows which result a record was given.
    const auto result = [](uint32_t address, uint32_t mask) {
        return "{\"ip\":\"" + std::to_string(address) +
               "\",\"queries\":{\"getinfo\":{\"ip_status\":1,\"reputation\":9,"
               "\"threat_mask\":" +
               std::to_string(mask) + "}}}";
    };
    std::vector<std::string> items;
    // Counts down from 999 to 0, so the results arrive in the reverse of the request's ascending
    // order. The mask is j + 1 and never 0, as a mask of 0 would look the same as a record that
    // was not written.
    for (uint32_t j = kAddresses; j-- > 0;) items.push_back(result(kFirst + j, j + 1));
    items.push_back(result(kFirst, 999));
    items.push_back(result(kFirst + kAddresses, 998));
    const std::string reply = ResultsReply(items);
    m_service.On("1.0/ip", "getinfo", [reply](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(reply);
    });
    LookupModeRun run(GetParam(), Config());
    std::vector<IpInfo> records(2 * kAddresses);
    for (uint32_t i = 0; i < records.size(); ++i) records[i].ip = kFirst + i % kAddresses;
    EXPECT_TRUE(run.Lookup(&GetIpReputationInfo, records.data(), records.size()));
    run.Stop();
    for (uint32_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // An assertion and not an expectation: the first record without an answer ends the test,
        // where a broken match would otherwise report up to 2000 failures.
        ASSERT_EQ(records[i].status, Orvex::StatusCloud);
        EXPECT_EQ(records[i].threat_mask, i % kAddresses + 1);
    }
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    // 2000 records still make a single request with 1000 addresses; a large batch is neither split
    // nor sent with duplicates.
    EXPECT_EQ(cJSON_GetArraySize(requests[0].Member("ips")), static_cast<int>(kAddresses));
}

TEST_P(IpReputationLookupTest, MasksAreUnsignedThirtyTwoBitValues) {
    // The two largest masks do not fit a signed 32-bit number and must come through whole.
    // 4294967296 is 2^32, one past the range, and gives 0 rather than a wrapped or clamped value;
    // so do a negative number and a number sent as text.
    const struct {
        const char* address;
        const char* mask;
        uint32_t expected;
    } cases[] = {
        {"192.0.2.1", "2147483648", 0x80000000u},
        {"192.0.2.2", "4294967295", 0xFFFFFFFFu},
        {"192.0.2.3", "4294967296", 0},
        {"192.0.2.4", "-1", 0},
        {"192.0.2.5", "\"4\"", 0},
        {"192.0.2.6", "5", 5},
    };
    std::vector<std::string> addresses;
    for (const auto& c : cases) {
        // The mask is pasted into the JSON as it stands, so the entry that carries its own quotes
        // becomes a JSON string while the others become numbers.
        m_ips.AnswerInfo(c.address, std::string("{\"ip_status\":1,\"reputation\":1,"
                                                "\"threat_mask\":") +
                                        c.mask + "}");
        addresses.push_back(c.address);
    }
    LookupModeRun run(GetParam(), Config());
    auto records = Ips(addresses);
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        // A mask that cannot be used does not spoil the answer: the record still counts as
        // answered by the service, only with mask 0.
        EXPECT_EQ(records[i].status, Orvex::StatusCloud) << cases[i].mask;
        EXPECT_EQ(records[i].threat_mask, cases[i].expected) << cases[i].mask;
    }
}

TEST_P(IpReputationLookupTest, NoKnownThreatKeepsOnlyTheReputation) {
    // A mask and details beside "ip_status" 0 are not taken.
    m_ips.AnswerInfo("192.0.2.7",
                     "{\"ip_status\":0,\"reputation\":80,\"threat_mask\":7,"
                     "\"threat_count\":4,\"domain\":\"x.example\","
                     "\"domain_age\":\"9\",\"first_release_date\":5}");
    LookupModeRun run(GetParam(), Config());
    auto records = Ips({"192.0.2.7"});
    // The record goes in with a mask of its own, so the 0 expected below proves that the answer
    // clears the field and does not merely leave it alone.
    records[0].threat_mask = 3;
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    run.Stop();
    ASSERT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_EQ(records[0].threat_mask, 0u);
    // The reputation is the one value taken from a result without a known threat; the mask 7 and
    // the details sent beside it are dropped.
    EXPECT_EQ(records[0].reputation, 80);
    ASSERT_TRUE(records[0].reputationdata);
    const Orvex::IpReputationData& data = *records[0].reputationdata;
    EXPECT_EQ(data.ip_status, 0);
    EXPECT_EQ(data.domain, "");
    EXPECT_EQ(data.domain_age, 0);
    EXPECT_EQ(data.threat_count, 0);
    EXPECT_EQ(data.first_release_date, 0);
    EXPECT_EQ(data.last_release_date, 0);
    EXPECT_EQ(data.current_release_date, 0);
}

TEST_P(IpReputationLookupTest, MissingMistypedAndOutOfRangeDetails) {
    // A domain age is read from text only: "30 days" gives its leading 30, while the plain number
    // 45 gives 0. A date is read from a number only and loses its fraction towards zero, so -2.5
    // gives -2. Values too large for 32 bits stop at INT32_MAX, as 1e12 does, and a domain that is
    // not text stays empty.
    const struct {
        const char* address;
        const char* answer;
        int32_t domainAge;
        std::string domain;
        int32_t lastRelease;
    } cases[] = {
        {"192.0.2.1", "{\"ip_status\":1,\"domain_age\":\"\"}", 0, "", 0},
        {"192.0.2.2", "{\"ip_status\":1,\"domain_age\":\"30 days\",\"domain\":7}", 30, "", 0},
        {"192.0.2.3", "{\"ip_status\":1,\"domain_age\":45,\"last_release_date\":\"5\"}", 0, "", 0},
        {"192.0.2.4", "{\"ip_status\":1,\"domain_age\":\"99999999999\"}", INT32_MAX, "", 0},
        {"192.0.2.5", "{\"ip_status\":1,\"last_release_date\":1700000000.9}", 0, "", 1700000000},
        {"192.0.2.6", "{\"ip_status\":1,\"last_release_date\":-2.5}", 0, "", -2},
        {"192.0.2.7", "{\"ip_status\":1,\"last_release_date\":1e12}", 0, "", INT32_MAX},
    };
    LookupModeRun run(GetParam(), Config());
    // Registers the answer of each row and returns the addresses in the order of the rows, so
    // record i can be checked against cases[i].
    auto records = Ips(AnswerEach(m_ips, &FakeIpService::AnswerInfo, cases));
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(records[i].reputationdata) << cases[i].answer;
        const Orvex::IpReputationData& data = *records[i].reputationdata;
        EXPECT_EQ(data.domain_age, cases[i].domainAge) << cases[i].answer;
        EXPECT_EQ(data.domain, cases[i].domain) << cases[i].answer;
        EXPECT_EQ(data.last_release_date, cases[i].lastRelease) << cases[i].answer;
        // No row sends a reputation, and a missing one reads as 0.
        EXPECT_EQ(records[i].reputation, 0) << cases[i].answer;
    }
}

// Each result of a reply is read on its own: none takes a field of the result before it, and
// one that cannot be read (no answer object, an address that is no decimal number, none at all)
// is skipped, not the rest.
TEST_P(IpReputationLookupTest, ReplyItemCases) {
    // The items are what the service returns, in that order. The statuses and reputations belong
    // to the three records asked for, so their index is that of the address and not that of the
    // item.
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<int32_t> statuses;
        std::vector<int> reputations;
    };
    // An empty address is passed on as a null pointer, to build a result without "ip"; an empty
    // answer text stands for a result without its "getinfo" object.
    const auto item = [](const std::string& ip, const std::string& getinfo) {
        return ResultItem("ip", ip.empty() ? nullptr : ip.c_str(), "getinfo", getinfo);
    };
    const std::string one = N("192.0.2.1"), two = N("192.0.2.2"), three = N("192.0.2.3");
    const Case cases[] = {
        {"a result without its answer is skipped",
         {item(one, "{\"reputation\":10}"), item(two, ""), item(three, "{\"reputation\":30}")},
         {1, 0, 1},
         {10, 0, 30}},
        {"an address that is no decimal number is skipped",
         {item("192.0.2.1", "{\"reputation\":10}"), item(two, "{\"reputation\":20}")},
         {0, 1, 0},
         {0, 20, 0}},
        {"a result without an address is skipped",
         {item(one, "{\"reputation\":10}"), item("", "{\"reputation\":20}"),
          item(three, "{\"reputation\":30}")},
         {1, 0, 1},
         {10, 0, 30}},
        {"a missing reputation is 0, not the one before",
         {item(one, "{\"reputation\":10}"), item(two, "{\"ip_status\":0}")},
         {1, 1, 0},
         {10, 0, 0}},
        {"results in another order",
         {item(three, "{\"reputation\":30}"), item(one, "{\"reputation\":10}"),
          item(two, "{\"reputation\":20}")},
         {1, 1, 1},
         {10, 20, 30}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // All cases run inside one test, so the callbacks of the case before must be dropped, or
        // the check for exactly one callback would count them too.
        CallbackLog::Instance().Clear();
        m_service.AnswerAlways("1.0/ip", "getinfo", ResultsReply(test.items));
        // Each case has a run of its own. The cache ends with the run, so an answer from one case
        // cannot serve the same addresses in the next.
        LookupModeRun run(GetParam(), Config());
        auto records = Ips({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
        // The lookup succeeds even when a record gets no answer. A skipped result shows only in
        // the record's status, which stays 0.
        EXPECT_TRUE(run.Lookup(&GetIpReputationInfo, records.data(), records.size()));
        run.Stop();
        EXPECT_EQ(Statuses(records), test.statuses);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].reputation, test.reputations[i]) << i;
        }
        ExpectOneCallback(records);
    }
}

TEST_P(IpReputationLookupTest, PrivateLoopbackAndInvalidAddressesAreAnsweredLocally) {
    LookupModeRun run(GetParam(), Config());
    auto records = Ips({"127.0.0.1", "10.0.0.8", "172.20.1.1", "192.168.1.1", "127.0.0.2",
                        "not-an-address", "0.0.0.0"});
    // A mask left over from earlier use of the record. An address answered locally must lose it,
    // since a caller would otherwise read an old threat from a private address.
    for (IpInfo& record : records) record.threat_mask = 6;
    EXPECT_TRUE(run.Lookup(&GetIpReputationInfo, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{5, 5, 5, 5, 5, 6, 6}));
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(records[i].threat_mask, 0u) << i;
    EXPECT_EQ(m_service.RequestCount(), 0u);
    // The callback still comes once, though no request was sent: a caller that waits for it must
    // not depend on whether the service was needed.
    ExpectOneCallback(records);
}

TEST_P(IpReputationLookupTest, ARecordWithAStatusKeepsItsResults) {
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Clean(80));
    LookupModeRun run(GetParam(), Config());
    auto records = Ips({"192.0.2.7", "192.0.2.7"});
    // This record counts as answered before the lookup starts. The one after it names the same
    // address and is open, so the service is asked and its answer must reach that record only.
    records[0].status = Orvex::StatusCloud;
    records[0].threat_mask = 9;
    records[0].reputation = 11;
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(records[0].threat_mask, 9u);
    EXPECT_EQ(records[0].reputation, 11);
    // The details stay null as well: the answer that fills the second record does not touch any
    // field of the first.
    EXPECT_FALSE(records[0].reputationdata);
    EXPECT_EQ(records[1].reputation, 80);
}

TEST_P(IpReputationLookupTest, ACachedAnswerKeepsItsMaskAndReputationUnlessTheDatabaseListsIt) {
    m_ips.AnswerInfo("192.0.2.7",
                     FakeIpService::Threat(0x80000001u, 15, 2, "bad.example", "3", 1, 2, 3));
    LookupModeRun run(GetParam(), Config());
    auto first = Ips({"192.0.2.7"});
    run.Lookup(&GetIpReputationInfo, first.data(), first.size());
    // Asserted because the rest of the test needs this answer in the cache; without it the second
    // lookup would go to the service.
    ASSERT_EQ(first[0].status, Orvex::StatusCloud);
    auto second = Ips({"192.0.2.7", "192.0.2.7"});
    // Drops the counts of the first lookup, which did use the network, so that the 0 expected for
    // the net counter below is about the second one.
    Counters::Take();
    EXPECT_TRUE(run.Lookup(&GetIpReputationInfo, second.data(), second.size()));
    EXPECT_EQ(Statuses(second), (std::vector<int32_t>{2, 2}));
    for (const IpInfo& record : second) {
        EXPECT_EQ(record.threat_mask, 0x80000001u);  // a known threat stays one
        EXPECT_EQ(record.reputation, 15);
        EXPECT_EQ(record.reputationdata, first[0].reputationdata);  // the cached object
    }
    Counters counters = Counters::Take();
    EXPECT_EQ(counters[Counters::kCache], 2);
    EXPECT_EQ(counters[Counters::kIpRep], 2);
    EXPECT_EQ(counters[Counters::kNet], 0);

    // A database that lists the address gives its mask and reputation with the cached details.
    auto list = std::make_shared<Orvex::IpClassificationList>();
    list->push_back(Orvex::IpClassification(FakeIpService::Number("192.0.2.0"), 24, 0x4, 20));
    list->sort();
    Orvex::IpDb::Instance().SetDatabase(list, 1, 0, 0x4);
    auto third = Ips({"192.0.2.7"});
    run.Lookup(&GetIpReputationInfo, third.data(), third.size());
    run.Stop();
    // The status still says cache, though mask and reputation now come from the database: the
    // details object is the cached one.
    EXPECT_EQ(third[0].status, Orvex::StatusCache);
    EXPECT_EQ(third[0].threat_mask, 0x4u);
    EXPECT_EQ(third[0].reputation, 20);
    EXPECT_EQ(third[0].reputationdata, first[0].reputationdata);
    // One request for all three lookups, the one that filled the cache.
    EXPECT_EQ(RequestsOf("getinfo").size(), 1u);
}

TEST_P(IpReputationLookupTest, AnHourOldEntryIsServedADayOldOneAskedAgain) {
    m_ips.AnswerInfo("192.0.2.8", FakeIpService::Clean(70));
    LookupModeRun run(GetParam(), Config());
    const int32_t now = static_cast<int32_t>(time(nullptr));
    // The first entry was stored an hour ago in effect, with 82800 of its 86400 seconds left. The
    // second expired one second ago and has to be asked for again.
    const struct {
        const char* address;
        int32_t expires;
    } entries[] = {{"192.0.2.7", now + 86400 - 3600}, {"192.0.2.8", now - 1}};
    for (const auto& entry : entries) {
        IpInfo cached;
        cached.ip = FakeIpService::Number(entry.address);
        // Both entries carry 44 while the service answers 70, so the reputation shows whether a
        // record was served from the cache or by the service.
        cached.reputation = 44;
        cached.reputationdata = std::make_shared<Orvex::IpReputationData>();
        cached.reputationdata->expires = entry.expires;
        // Entries are put into the cache directly, since an expiry in the past cannot be had from
        // a fresh answer, which always gets a full day.
        Orvex::IpDb::Instance().AddReputation(cached);
    }
    auto records = Ips({"192.0.2.7", "192.0.2.8"});
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(records[0].reputation, 44);
    EXPECT_EQ(records[1].reputation, 70);
    auto requests = RequestsOf("getinfo");
    ASSERT_EQ(requests.size(), 1u);
    // The address with a valid entry is left out of the request; only the expired one is sent.
    EXPECT_EQ(cJSON_GetArraySize(requests[0].Member("ips")), 1);
}

TEST_P(IpReputationLookupTest, AnAnswerForAnAddressNotAskedIsOnlyCached) {
    // The service gives this same result to every "getinfo" request, whatever addresses it lists.
    m_service.On("1.0/ip", "getinfo", [](const FakeCloudService::Request&) {
        return FakeCloudService::Reply("{\"status\":200,\"results\":[{\"ip\":\"" + N("192.0.2.9") +
                                       "\",\"queries\":{\"getinfo\":{\"reputation\":10}}}]}");
    });
    LookupModeRun run(GetParam(), Config());
    auto records = Ips({"192.0.2.7"});
    run.Lookup(&GetIpReputationInfo, records.data(), records.size());
    // The record asked for another address than the one answered, so it stays open instead of
    // taking a result that is not its own.
    EXPECT_EQ(records[0].status, Orvex::StatusPending);
    auto later = Ips({"192.0.2.9"});
    run.Lookup(&GetIpReputationInfo, later.data(), later.size());
    run.Stop();
    // The status tells the two sources apart: had the service been asked again, it would have
    // given the same reputation 10 but the status of a cloud answer.
    EXPECT_EQ(later[0].status, Orvex::StatusCache);
    EXPECT_EQ(later[0].reputation, 10);
}

TEST_P(IpReputationLookupTest, ShutdownDropsTheCache) {
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Clean(70));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        // The run ends with each pass of the loop. Had the cache outlived it, the second pass
        // would find the address there and end with the cache status and a single request.
        LookupModeRun run(GetParam(), Config());
        auto records = Ips({"192.0.2.7"});
        run.Lookup(&GetIpReputationInfo, records.data(), records.size());
        EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    }
    EXPECT_EQ(RequestsOf("getinfo").size(), 2u);
}

TEST_P(IpReputationLookupTest, FailuresFailTheOpenRecords) {
    ExpectFailures(&GetIpReputationInfo, "getinfo");
}

TEST_P(IpReputationLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_ips.AnswerInfo("192.0.2.7", FakeIpService::Clean(70));
    ExpectRestart(&GetIpReputationInfo, "getinfo");
}

TEST_P(IpReputationLookupTest, ArgumentChecksTouchNothing) {
    ExpectArgumentChecks(&GetIpReputationInfo, true);
}

// Runs every test of the suite once in each of the three modes. The tests read the mode with
// GetParam(), so a new mode is covered by adding it here.
INSTANTIATE_TEST_SUITE_P(Modes, IpReputationLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
