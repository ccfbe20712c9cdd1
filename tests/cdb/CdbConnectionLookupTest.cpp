// The four connection lookups end to end against the fake service in every mode: the request,
// the records by threat level of the kind the reply's section names, the lists that only grow,
// the item that is sent, and the failures, each ending with exactly one callback.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cdb/CdbLookupFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/VanishingService.h"

namespace OrvexTest {
namespace {

using Orvex::CdbConnectionRequest;

// Gives one count per threat level, in the order of the request's lists, so a single comparison
// shows both how many records arrived and under which level. A request with no records still gives
// five zeros, not an empty vector.
std::vector<size_t> Sizes(const CdbConnectionRequest& request) {
    std::vector<size_t> out;
    for (const auto& list : request.results) out.push_back(list.size());
    return out;
}

// The one object of the request's "cdbs", printed.
std::string SentCdb(const FakeCloudService::Request& request) {
    // Only the first entry of "cdbs" is printed. If the member is absent, cJSON passes the null
    // through both calls and the result is an empty text, so the caller's comparison fails instead
    // of the test crashing.
    const cJSON* cdbs = request.Member("cdbs");
    // cJSON allocates the printed text and the caller owns it, so it is copied into a std::string
    // before cJSON_free releases it.
    char* text = cJSON_PrintUnformatted(cJSON_GetArrayItem(cdbs, 0));
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

// The defaults suit tests that look only at the reply: level -1 asks for no particular level and
// is sent as null. The request id, host and status keep their initial values unless a test sets
// them.
CdbConnectionRequest Request(const std::string& item, Orvex::CdbSection section, int32_t level = -1,
                             uint32_t limit = 10) {
    CdbConnectionRequest request;
    request.item = item;
    request.section = section;
    request.threat_level = level;
    request.limit = limit;
    return request;
}

using CdbConnectionLookupTest = CdbServiceTest;

// The request asks for level 2, yet the records at level 0 are stored too: the level is passed on
// to the service and does not filter the reply on this side.
TEST_P(CdbConnectionLookupTest, RecordsByThreatLevel) {
    m_cdb.Answer(
        "getipconnections", "8.8.8.8",
        FakeCdbService::Connections("ip_classc", {{R"({"ip":"8.8.8.1"})", R"({"ip":"8.8.8.2"})"},
                                                  {},
                                                  {R"({"ip":"8.8.8.3","threat_mask":4294967295})"},
                                                  {},
                                                  {}}));
    LookupModeRun run(GetParam(), Config());
    CdbConnectionRequest request = Request("8.8.8.8", Orvex::CdbIpClassC, 2, 50);
    request.requestid = 9;
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupIpConn, &request));
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusCloud);
    // This has to be an ASSERT, because the lines below index results[0][1] and results[2][0] and
    // would read past the end of a shorter list.
    ASSERT_EQ(Sizes(request), (std::vector<size_t>{2, 0, 1, 0, 0}));
    for (const auto& record : request.results[0]) EXPECT_EQ(record->type, Orvex::CdbIpType);
    // The lists hold base pointers and the static cast checks nothing. It relies on the section
    // "ip_classc" having produced CdbIpInfo records.
    auto first = std::static_pointer_cast<Orvex::CdbIpInfo>(request.results[0][1]);
    EXPECT_STREQ(first->ip, "8.8.8.2");
    auto third = std::static_pointer_cast<Orvex::CdbIpInfo>(request.results[2][0]);
    // The mask has all 32 bits set, a value that a detour through a signed 32-bit integer would
    // not keep.
    EXPECT_EQ(third->threat_mask, 4294967295u);
    // The callback log is keyed by the request's address. In the synchronous mode this check does
    // nothing.
    ExpectOneCallback(&request);

    auto sent = RequestsOf("getipconnections");
    ASSERT_EQ(sent.size(), 1u);
    // The numeric id 9 travels as the text "9", unlike the level and the limit, which are sent as
    // JSON numbers.
    EXPECT_EQ(sent[0].StringMember("requestid"), "9");
    // The whole printed object is compared, so the order of its members is part of the
    // expectation.
    EXPECT_EQ(SentCdb(sent[0]),
              R"({"item":"8.8.8.8","section":"ip_classc","threat_level":2,"limit":50})");
    LookupCounters counters = LookupCounters::Take();
    EXPECT_EQ(counters[LookupCounters::kCdbConnection], 1);
    EXPECT_EQ(counters[LookupCounters::kNet], 1);
}

// Each request asks for CdbDomain while the reply names another section, so a kind taken from the
// request would show up here. "APP" shows that case is ignored; "subdomain" maps to no kind, so
// its two items are dropped and the status becomes StatusNoResult.
TEST_P(CdbConnectionLookupTest, TheReplySectionDecidesTheKind) {
    const struct {
        const char* name;
        std::string section;
        Orvex::CdbInfoType kind;
        int32_t status;
    } cases[] = {
        {"file for domain", "file", Orvex::CdbFileType, Orvex::StatusCloud},
        {"app", "APP", Orvex::CdbAppType, Orvex::StatusCloud},
        {"outlink", "outlink", Orvex::CdbUrlType, Orvex::StatusCloud},
        {"no kind", "subdomain", Orvex::CdbNoType, Orvex::StatusNoResult},
    };
    LookupModeRun run(GetParam(), Config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own item, such as "item-app", which keeps its answer apart from those
        // set by the earlier cases.
        const std::string item = std::string("item-") + c.name;
        m_cdb.Answer("getfileconnections", item,
                     FakeCdbService::Connections(c.section, {{"{}", "{}"}}));
        CdbConnectionRequest request = Request(item, Orvex::CdbDomain);
        EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupFileConn, &request));
        EXPECT_EQ(request.status, c.status);
        const size_t expected = c.kind == Orvex::CdbNoType ? 0 : 2;
        ASSERT_EQ(request.results[0].size(), expected);
        // With no kind the list is empty and this loop checks nothing; the size check above covers
        // that case.
        for (const auto& record : request.results[0]) EXPECT_EQ(record->type, c.kind);
        ExpectOneCallback(&request);
    }
    run.Stop();
}

// Of the six items at level 0 only the two whose "info" is an object become records. A null item,
// a null "info", a missing one and a text are passed over without failing the lookup, and the lone
// null at level 1 leaves that list empty.
TEST_P(CdbConnectionLookupTest, ItemsWithoutInfoAreSkipped) {
    // The final true makes the strings whole items, including their "info" member. The other tests
    // leave it out and give just the content of "info".
    m_cdb.Answer(
        "getappconnections", "com.example",
        FakeCdbService::Connections("domain",
                                    {{"null", R"({"info":null})", R"({})", R"({"info":{}})",
                                      R"({"info":{"url":"http://a.test/"}})", R"({"info":"text"})"},
                                     {"null"}},
                                    true));
    LookupModeRun run(GetParam(), Config());
    CdbConnectionRequest request = Request("com.example", Orvex::CdbDomain);
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupAppConn, &request));
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusCloud);
    ASSERT_EQ(Sizes(request), (std::vector<size_t>{2, 0, 0, 0, 0}));
    // An empty "info" object is still a record, with its fields at their defaults. The skipped
    // items leave no gaps, so this one is at index 0 and the one with a URL at index 1.
    auto empty = std::static_pointer_cast<Orvex::CdbUrlInfo>(request.results[0][0]);
    EXPECT_EQ(empty->url, "");
    EXPECT_EQ(empty->reputation, 0);
    auto filled = std::static_pointer_cast<Orvex::CdbUrlInfo>(request.results[0][1]);
    EXPECT_EQ(filled->url, "http://a.test/");
}

// A reply that is well-formed but yields no record ends as StatusNoResult, not as a failure. The
// case with six levels is turned down whole, even though its first level holds a usable item.
TEST_P(CdbConnectionLookupTest, RepliesWithoutRecordsGiveNoResult) {
    const struct {
        const char* name;
        std::string answer;  // empty: "results":[]
    } cases[] = {
        {"results empty", ""},
        {"six levels", FakeCdbService::Connections("domain", {{"{}"}, {}, {}, {}, {}, {}})},
        {"levels empty", FakeCdbService::Connections("domain", {{}, {}, {}, {}, {}})},
        {"levels no arrays", R"({"errorcode":0,"section":"domain","threat_levels":[1,"x",{}]})"},
        {"levels missing", R"({"errorcode":0,"section":"domain"})"},
        {"no query member", "null"},
    };
    LookupModeRun run(GetParam(), Config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string item = std::string("com.") + c.name;
        if (!c.answer.empty()) m_cdb.Answer("getappconnections", item, c.answer);
        CdbConnectionRequest request = Request(item, Orvex::CdbIpClassC);
        EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupAppConn, &request));
        EXPECT_EQ(request.status, Orvex::StatusNoResult);
        // The parentheses matter: they build five zeros, where braces would build the two elements
        // 5 and 0.
        EXPECT_EQ(Sizes(request), (std::vector<size_t>(5, 0)));
        ExpectOneCallback(&request);
    }
    run.Stop();
    // A lookup without a result still counts, so the six cases give 6. A reply with an error code
    // does not count, as ANonZeroErrorCodeFails expects.
    EXPECT_EQ(LookupCounters::Take()[LookupCounters::kCdbConnection], 6);
}

// A lookup appends to the request's lists and neither clears them nor removes duplicates. Two runs
// with the same one-record answer take level 1 from 0 to 1 to 2.
TEST_P(CdbConnectionLookupTest, ListsOnlyGrow) {
    m_cdb.Answer("getfileconnections", "0123",
                 FakeCdbService::Connections("app", {{}, {R"({"pkg_name":"a"})"}}));
    LookupModeRun run(GetParam(), Config());
    CdbConnectionRequest request = Request("0123", Orvex::CdbApp);
    run.Lookup(&Orvex::CdbLookupFileConn, &request);
    run.Lookup(&Orvex::CdbLookupFileConn, &request);
    EXPECT_EQ(request.status, Orvex::StatusCloud);
    EXPECT_EQ(Sizes(request), (std::vector<size_t>{0, 2, 0, 0, 0}));

    // Nothing new, but a list visited already held items.
    m_cdb.Answer("getfileconnections", "0123", FakeCdbService::Connections("app", {{}, {}}));
    run.Lookup(&Orvex::CdbLookupFileConn, &request);
    run.Stop();
    // The third reply brings no record, yet the status is StatusCloud because the list at level 1
    // still holds the two from before. A caller reusing a request can't read the status as
    // "something new arrived".
    EXPECT_EQ(request.status, Orvex::StatusCloud);
    EXPECT_EQ(Sizes(request), (std::vector<size_t>{0, 2, 0, 0, 0}));
}

// The URL lookups send the host they wrote; the others send the item they checked, whatever the
// host left in host.
TEST_P(CdbConnectionLookupTest, TheCheckedItemIsSent) {
    const std::string answer = FakeCdbService::Connections("virtuallyhosted", {{"{}"}});
    m_cdb.Answer("geturlconnections", "example.com", answer);
    m_cdb.Answer("getipconnections", "8.8.4.4", answer);
    m_cdb.Answer("getappconnections", "com.example", answer);
    m_cdb.Answer("getfileconnections", "0123", answer);
    struct Case {
        const char* name;
        // The four lookups share this signature, so one loop can run them through a plain function
        // pointer.
        bool (*lookup)(CdbConnectionRequest*, Orvex::CdbConnectionCallback);
        std::string item;
        Orvex::CdbSection section;
        std::string query;
        std::string sent;
        std::string host;  // afterwards
    };
    const Case cases[] = {
        {"url", &Orvex::CdbLookupUrlConn, "http://www.example.com/a", Orvex::CdbOutlink,
         "geturlconnections", "example.com", "example.com"},
        {"ip", &Orvex::CdbLookupIpConn, "8.8.4.4", Orvex::CdbApp, "getipconnections", "8.8.4.4",
         "left.test"},
        {"app", &Orvex::CdbLookupAppConn, "com.example", Orvex::CdbDomain, "getappconnections",
         "com.example", "left.test"},
        {"file", &Orvex::CdbLookupFileConn, "0123", Orvex::CdbIpClassC, "getfileconnections",
         "0123", "left.test"},
    };
    // Declared before the run and so destroyed after it, which lets the capture cover the whole
    // life of the library run.
    CapturedLog log(4);
    LookupModeRun run(GetParam(), Config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CdbConnectionRequest request = Request(c.item, c.section);
        request.host = "left.test";
        EXPECT_TRUE(run.Lookup(c.lookup, &request));
        EXPECT_EQ(request.status, Orvex::StatusCloud);
        EXPECT_EQ(request.host, c.host);
        // Each case uses a different query, so filtering by query finds exactly one request
        // although the cases share one service.
        auto sent = RequestsOf(c.query);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(FakeCdbService::ItemOf(sent[0]), c.sent);
    }
    run.Stop();
    // Every echo matched the item sent.
    EXPECT_FALSE(log.Contains("changed in response to")) << log.Text();
}

TEST_P(CdbConnectionLookupTest, AChangedEchoIsLoggedWithTheItemSent) {
    m_cdb.Answer("geturlconnections", "example.com",
                 FakeCdbService::Connections("domain", {{"{}"}}));
    m_cdb.Echo("example.com", std::string("other.test"));
    CapturedLog log(4);
    LookupModeRun run(GetParam(), Config());
    CdbConnectionRequest request = Request("www.example.com/path", Orvex::CdbDomain);
    EXPECT_TRUE(run.Lookup(&Orvex::CdbLookupUrlConn, &request));
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusCloud);
    EXPECT_TRUE(log.Contains("CDB for example.com changed in response to other.test"))
        << log.Text();
}

// The reply carries an item that would become a record if the error code were 0. With code 2 the
// lookup fails before anything is stored, so the lists stay empty.
TEST_P(CdbConnectionLookupTest, ANonZeroErrorCodeFails) {
    m_cdb.Answer("getipconnections", "8.8.8.8",
                 R"({"errorcode":2,"section":"ip_classc","threat_levels":[[{"info":{}}]]})");
    LookupModeRun run(GetParam(), Config());
    CdbConnectionRequest request = Request("8.8.8.8", Orvex::CdbVirtuallyHosted);
    run.Lookup(&Orvex::CdbLookupIpConn, &request);
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusFailed);
    EXPECT_EQ(Sizes(request), (std::vector<size_t>(5, 0)));
    ExpectOneCallback(&request);
    EXPECT_EQ(LookupCounters::Take()[LookupCounters::kCdbConnection], 0);
}

// One close before the reply is made good by a second attempt, while two closes use that attempt
// up and the lookup fails. Status 500 and a refused connection fail as well.
TEST_P(CdbConnectionLookupTest, FailuresRestartsAndReusedRequests) {
    m_cdb.Answer("getappconnections", "com.example",
                 FakeCdbService::Connections("domain", {{"{}"}}));
    enum class Peer { Service, Refused, Vanishing };
    const struct {
        const char* name;
        Peer peer;
        int status;
        int closes;
        int32_t expected;
    } cases[] = {
        {"status 500", Peer::Service, 500, 0, Orvex::StatusFailed},
        {"refused", Peer::Refused, 200, 0, Orvex::StatusFailed},
        {"restart", Peer::Service, 200, 1, Orvex::StatusCloud},
        {"second close", Peer::Service, 200, 2, Orvex::StatusFailed},
        {"refused reconnect", Peer::Vanishing, 200, 0, Orvex::StatusFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request is a local of the loop body and may get the same address in each pass. As
        // calls are counted by address, leftovers from the previous case could make the count 2.
        CallbackLog::Instance().Clear();
        // The status stays set on the fake service, so each case sets its own; otherwise the 500
        // of the first would spoil the restart case.
        m_cdb.SetStatus(c.status);
        for (int i = 0; i < c.closes; ++i) {
            m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
        }
        // Declared before the run, so the service outlives the lookups that connect to it. It
        // stays null in the cases that don't need it.
        std::unique_ptr<VanishingService> vanishing;
        Orvex::ConfigData config = c.peer == Peer::Refused ? RefusedConfig() : Config();
        if (c.peer == Peer::Vanishing) {
            vanishing = std::make_unique<VanishingService>();
            config.OrvexServer = "127.0.0.1";
            config.OrvexPort = vanishing->port();
        }
        LookupModeRun run(GetParam(), config);
        CdbConnectionRequest request = Request("com.example", Orvex::CdbDomain);
        // Left from an earlier lookup of this record.
        request.status = Orvex::StatusCloud;
        run.Lookup(&Orvex::CdbLookupAppConn, &request);
        run.Stop();
        // The request started out as StatusCloud, so a failure has to overwrite the status
        // actively; merely leaving it alone would look like success.
        EXPECT_EQ(request.status, c.expected);
        ExpectOneCallback(&request);
        if (vanishing) {
            // Makes sure the service was reached, so the failure comes from the later reconnect
            // and not from a first connection that never worked.
            EXPECT_TRUE(vanishing->served());
        }
    }
    m_cdb.SetStatus(200);
}

// A connection lookup that fails on its connection says so at the error level, where an
// operator who logs only errors sees it.
TEST_P(CdbConnectionLookupTest, AFailedConnectionIsLoggedAsAnError) {
    // Captures at level 1, where the other tests use 4, so a message logged at a less severe level
    // would be missed and the count below would be 0.
    CapturedLog log(1);
    LookupModeRun run(GetParam(), RefusedConfig());
    CdbConnectionRequest request = Request("com.example", Orvex::CdbDomain);
    run.Lookup(&Orvex::CdbLookupAppConn, &request);
    run.Stop();
    EXPECT_EQ(request.status, Orvex::StatusFailed);
    ExpectOneCallback(&request);
    // Exactly one line is expected, so a failure reported twice breaks the test just as a silent
    // one does.
    EXPECT_EQ(log.Count("CdbConnectionTask: OnError!"), 1u) << log.Text();
}

// Runs each TEST_P above once per mode. A new lookup mode has to be added to this list before
// these tests cover it.
INSTANTIATE_TEST_SUITE_P(Modes, CdbConnectionLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
