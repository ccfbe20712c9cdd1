/*
 * Checks how the process-wide statistics are counted, written as text, sent to the service and
 * cleared, and how the parameters in its reply reach an update callback. The counters live in
 * statics of the task and query classes, and one shared Stats object gathers them, so the fixture
 * resets both before and after each test. Plain tests feed that object directly. The exchange
 * tests run CheckForUpdate against a fake service, whose answer must be set first, and then read
 * the recorded requests and callback calls.
 */
#include <cjson/cJSON.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "engine/Query.h"
#include "engine/Stats.h"
#include "engine/StatsQuery.h"
#include "engine/Task.h"
#include "net/TCPConnection.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

using Orvex::Stats;
using Orvex::StatsData;
using Orvex::StatsQuery;
using Orvex::StatsRequest;

// What the update callback received; a plain function cannot capture.
struct CallbackRecord {
    // Guards calls; the helpers below take it for each access.
    std::mutex mutex;
    std::vector<StatsRequest> calls;
};
CallbackRecord& Record() {
    static CallbackRecord record;
    return record;
}
void RecordUpdate(const StatsRequest& request) {
    std::lock_guard<std::mutex> lock(Record().mutex);
    Record().calls.push_back(request);
}
size_t UpdateCalls() {
    std::lock_guard<std::mutex> lock(Record().mutex);
    return Record().calls.size();
}
// Returns a copy made under the lock. It needs at least one recorded call, because back() on an
// empty vector is undefined.
StatsRequest LastUpdate() {
    std::lock_guard<std::mutex> lock(Record().mutex);
    return Record().calls.back();
}

// The braces zero the fields not set here, so such a request carries no ttl and no biases.
StatsRequest Version(int32_t major, int32_t minor) {
    StatsRequest request{};
    request.major = major;
    request.minor = minor;
    return request;
}

// The read values are thrown away; the call is made for its second argument, which clears the
// counters once they are read.
void ClearCounters() {
    StatsData data;
    Stats::Instance().GetValues(data, true);
}

// Brings the shared statistics to a known start: version 0.0, counters at 0 and no recorded calls.
// The destructor takes the callback out before it resets, so updates made by later tests do not
// land in this record.
class StatsTest : public ::testing::Test {
  protected:
    StatsTest() {
        Stats::Instance().Initialize();
        ClearCounters();
        std::lock_guard<std::mutex> lock(Record().mutex);
        Record().calls.clear();
    }
    ~StatsTest() override {
        Stats::Instance().SetUpdateCallback(nullptr);
        Stats::Instance().Initialize();
        ClearCounters();
    }
};

TEST_F(StatsTest, StatisticsTextPutsEveryValueUnderItsKey) {
    StatsData data;
    for (int i = 0; i < StatsData::kCount; ++i) data.value[i] = 100 + i;
    // The text does not follow index order throughout: value 30 (fl) stands between 13 (mi) and 14
    // (st). With 100 + index in each place, a value under the wrong key changes the text.
    EXPECT_EQ(
        "ca=100|cl=101|nq=102|db=103|uc=104|cs=105|qs=106|tr=107|ut=108|ne=109|he=110|be=111|"
        "ma=112|mi=113|fl=130|st=114|ig=115|ir=116|it=117|cp=118|cc=119|cf=120|ci=121|cu=122|"
        "m5=123|mo=124|ps=125|t5=126|tu=127|th=128|te=129",
        StatsQuery::FormatStatistics(data));
    for (int i = 0; i < StatsData::kCount; ++i) data.value[i] = 0;
    EXPECT_EQ(
        "ca=0|cl=0|nq=0|db=0|uc=0|cs=0|qs=0|tr=0|ut=0|ne=0|he=0|be=0|ma=0|mi=0|fl=0|st=0|ig=0|"
        "ir=0|it=0|cp=0|cc=0|cf=0|ci=0|cu=0|m5=0|mo=0|ps=0|t5=0|tu=0|th=0|te=0",
        StatsQuery::FormatStatistics(data));
}

TEST_F(StatsTest, ValuesComeFromTheirCountersAndResetClearsThem) {
    // Counter i counts 10 + i, so a swapped pair shows.
    for (int i = 0; i < Orvex::Task::kStatsCount; ++i) {
        for (int n = 0; n < 10 + i; ++n) ++Orvex::Task::s_stats[i];
    }
    for (int n = 0; n < 7; ++n) ++Orvex::Query::s_errors;
    Stats::Instance().Update(Version(3, 4));
    StatsData data;
    Stats::Instance().GetValues(data, false);
    // Pairs of value index and expected number. Counters 2 and 3 cross over: counter 2 holds 12
    // and feeds kDb, counter 3 holds 13 and feeds kNetQueries. The 7 comes from the query errors,
    // not from the task counters.
    const int expected[][2] = {{Stats::kCache, 10},         {Stats::kCloud, 11},
                               {Stats::kNetQueries, 13},    {Stats::kDb, 12},
                               {Stats::kUncategorized, 14}, {Stats::kBadReplies, 7},
                               {Stats::kMajor, 3},          {Stats::kMinor, 4}};
    for (const auto& e : expected) EXPECT_EQ(e[1], data.value[e[0]]) << "index " << e[0];
    // From counter 5 on the values keep the counters' order: counter 7 holds 17 and is read at
    // kFirstLookupCounter + 2.
    for (int i = 5; i < Orvex::Task::kStatsCount; ++i) {
        EXPECT_EQ(10 + i, data.value[Stats::kFirstLookupCounter + i - 5]) << "counter " << i;
    }
    for (int zero : {Stats::kCs, Stats::kTr, Stats::kUt, Stats::kFl})
        EXPECT_EQ(0, data.value[zero]);

    // A read that resets still hands out the old numbers, so kCache is 10 here and 0 only in the
    // read after it.
    Stats::Instance().GetValues(data, true);
    EXPECT_EQ(10, data.value[Stats::kCache]);
    Stats::Instance().GetValues(data, false);
    for (int i = 0; i < StatsData::kCount; ++i) {
        // Major and minor were set by Update rather than counted, and the seconds depend on the
        // clock, so none of the three is expected to be 0.
        if (i == Stats::kMajor || i == Stats::kMinor || i == Stats::kSeconds) continue;
        EXPECT_EQ(0, data.value[i]) << "index " << i;
    }
}

TEST_F(StatsTest, OnlyNewerVersionsReachTheCallback) {
    Stats::Instance().SetUpdateCallback(RecordUpdate);
    CapturedLog log(3);
    // The major number decides first and the minor one breaks ties. 0.9 loses to 1.0 and 1.5 loses
    // to 2.0 in spite of their larger minors, and a repeated 1.0 is not newer.
    const struct {
        int32_t major;
        int32_t minor;
        bool taken;
    } steps[] = {{1, 0, true}, {1, 0, false}, {0, 9, false},
                 {1, 1, true}, {2, 0, true},  {1, 5, false}};
    size_t calls = 0;
    for (const auto& s : steps) {
        Stats::Instance().Update(Version(s.major, s.minor));
        if (s.taken) ++calls;
        EXPECT_EQ(calls, UpdateCalls()) << s.major << "." << s.minor;
    }
    EXPECT_EQ(2, Stats::Instance().GetMajor());
    EXPECT_EQ(0, Stats::Instance().GetMinor());
    EXPECT_EQ(1u, log.Count("Updating ZadurOzezo to version 1.0"));
    EXPECT_EQ(1u, log.Count("Updating ZadurOzezo to version 2.0"));
}

// Without a callback the newest parameters are kept, not a list of them: 1.0 and then 1.2 give a
// single call with 1.2, made inside SetUpdateCallback.
TEST_F(StatsTest, ParametersBeforeTheCallbackReachItWhenItIsSet) {
    Stats::Instance().Update(Version(1, 0));
    Stats::Instance().Update(Version(1, 2));
    EXPECT_EQ(0u, UpdateCalls());
    Stats::Instance().SetUpdateCallback(RecordUpdate);
    ASSERT_EQ(1u, UpdateCalls());
    EXPECT_EQ(1, LastUpdate().major);
    EXPECT_EQ(2, LastUpdate().minor);
    // A new start forgets them.
    Stats::Instance().SetUpdateCallback(nullptr);
    Stats::Instance().Initialize();
    Stats::Instance().SetUpdateCallback(RecordUpdate);
    EXPECT_EQ(1u, UpdateCalls());
}

TEST(StatsQueryTest, TtlBiasText) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<int32_t> first;  // the places that follow are 0
    };
    std::string many;
    for (int i = 1; i <= 120; ++i) many += std::to_string(i) + ",";
    std::vector<int32_t> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(i);
    // The cases hold bare pointers, so the string many has to live until the loop is over. Its 120
    // numbers must be cut to the first 100.
    const Case cases[] = {
        {"three numbers", "2,0,7", {2, 0, 7}},
        {"signs and blanks", " -3, +4,5", {-3, 4, 5}},
        {"empty places", "1,,3", {1, 0, 3}},
        {"stops at a stray character", "1,x,3", {1}},
        {"stops after a number", "1;2", {1}},
        {"more than a hundred", many.c_str(), hundred},
        {"empty", "", {}},
        {"out of range is held", "99999999999,-99999999999", {INT32_MAX, INT32_MIN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t biases[StatsRequest::kTtlBiasCount];
        // Filled with -1 so that a place the parser leaves untouched differs from the 0 it must
        // write there. For "1,x,3" places 1 to 99 must all be 0, since the 3 after the stray
        // character is not read.
        for (int32_t& b : biases) b = -1;
        StatsQuery::ParseTtlBias(c.text, biases, StatsRequest::kTtlBiasCount);
        for (int i = 0; i < StatsRequest::kTtlBiasCount; ++i) {
            int32_t expected = i < static_cast<int>(c.first.size()) ? c.first[i] : 0;
            ASSERT_EQ(expected, biases[i]) << "place " << i;
        }
    }
}

// The exchange itself, against the fake service.
class StatsExchangeTest : public StatsTest {
  protected:
    // The base constructor has already reset the statistics, so setting the callback here delivers
    // nothing left over from an earlier test.
    StatsExchangeTest() : m_config(EngineConfig(m_service.address(), m_service.FramedPort())) {
        Orvex::TCPConnection::GetErrorCount(true);
        Stats::Instance().SetUpdateCallback(RecordUpdate);
    }

    // The reply is captured by value, so the handler may outlive the argument. A later call
    // replaces the answer, which lets one test go through several replies.
    void Answer(const std::string& reply) {
        m_service.On("1.0/url", "getscparams",
                     [reply](const FakeCloudService::Request&) { return reply; });
    }

    // Must be declared before m_config, whose initializer asks it for its address and port;
    // members are built in declaration order.
    FakeCloudService m_service;
    ScopedConfig m_config;
};

TEST_F(StatsExchangeTest, RequestTextCarriesTheCountersUnderTheirKeys) {
    Answer(R"({"status":200,"results":[]})");
    // Counter i holds 2 + i for the first sixteen. That gives nq=5 from counter 3 and db=4 from
    // counter 2, then ig=7 from counter 5 up to ps=17 from counter 15.
    for (int i = 0; i < 16; ++i) {
        for (int n = 0; n < 2 + i; ++n) ++Orvex::Task::s_stats[i];
    }
    Stats::Instance().CheckForUpdate();
    ASSERT_EQ(1u, m_service.RequestCount());
    FakeCloudService::Request request = m_service.Requests()[0];
    EXPECT_EQ("1.0/url", request.path);
    // The seconds differ from run to run, so their digits are replaced before the whole body is
    // compared.
    std::string body = std::regex_replace(request.body, std::regex("\\|st=[0-9]+\\|"), "|st=S|");
    EXPECT_EQ(
        R"({"urls":["ca=2|cl=3|nq=5|db=4|uc=6|cs=0|qs=0|tr=0|ut=0|ne=0|he=0|be=0|ma=0|mi=0|fl=0|)"
        R"(st=S|ig=7|ir=8|it=9|cp=10|cc=11|cf=12|ci=13|cu=14|m5=15|mo=16|ps=17|t5=0|tu=0|th=0|)"
        R"(te=0"],"queries":["getscparams"],"oemid":"oem-secret","deviceid":"device-secret",)"
        R"("uid":"uid-secret","xml":0,"nocache":1})",
        body);
    // The counters of the period were taken, whatever the exchange did.
    StatsData data;
    Stats::Instance().GetValues(data, false);
    EXPECT_EQ(0, data.value[Stats::kCache]);
    EXPECT_EQ(0, data.value[Stats::kFirstLookupCounter]);
}

TEST_F(StatsExchangeTest, ReplyTable) {
    const char* full =
        R"({"status":200,"results":[{"queries":{"getscparams":{"major":1,"minor":2,"ttl":43200,)"
        R"("trust_bias":-1,"guest_bias":3,"flags":5,"ttl_bias":"2,0,7"}}}]})";
    const struct {
        const char* name;
        const char* reply;
        bool taken;
    } cases[] = {
        {"status not 200", R"({"status":500,"results":[]})", false},
        {"no results", R"({"status":200})", false},
        {"empty results", R"({"status":200,"results":[]})", false},
        {"no queries", R"({"status":200,"results":[{}]})", false},
        {"no getscparams", R"({"status":200,"results":[{"queries":{}}]})", false},
        {"not JSON", "nonsense", false},
        {"without ttl_bias",
         R"({"status":200,"results":[{"queries":{"getscparams":{"major":0,"minor":5}}}]})", true},
        {"full", full, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round: it puts the version back to 0.0, so that 0.5 counts as newer, and
        // lifts the wait that an accepted reply starts, so that the "full" case is really sent.
        Stats::Instance().Initialize();
        size_t before = UpdateCalls();
        Answer(c.reply);
        Stats::Instance().CheckForUpdate();
        EXPECT_EQ(before + (c.taken ? 1 : 0), UpdateCalls());
    }
    // Holds the values of the "full" case, which therefore has to stay last in the table. Its
    // "2,0,7" fills three bias places and the rest are 0.
    StatsRequest last = LastUpdate();
    EXPECT_EQ(1, last.major);
    EXPECT_EQ(2, last.minor);
    EXPECT_EQ(43200, last.ttl);
    EXPECT_EQ(-1, last.trust_bias);
    EXPECT_EQ(3, last.guest_bias);
    EXPECT_EQ(5, last.flags);
    EXPECT_EQ(2, last.ttl_bias[0]);
    EXPECT_EQ(0, last.ttl_bias[1]);
    EXPECT_EQ(7, last.ttl_bias[2]);
    EXPECT_EQ(0, last.ttl_bias[3]);
    EXPECT_EQ(0, last.ttl_bias[99]);
}

// Two failed exchanges make two requests. The accepted one is the third, and the call after it
// sends nothing, so the count stays at 3.
TEST_F(StatsExchangeTest, AcceptedReplyHoldsTheNextExchangeOffFailedOneDoesNot) {
    Answer(R"({"status":500})");
    Stats::Instance().CheckForUpdate();
    Stats::Instance().CheckForUpdate();
    EXPECT_EQ(2u, m_service.RequestCount());
    Answer(R"({"status":200,"results":[{"queries":{"getscparams":{"major":1}}}]})");
    Stats::Instance().CheckForUpdate();
    Stats::Instance().CheckForUpdate();
    EXPECT_EQ(3u, m_service.RequestCount());
    EXPECT_EQ(1u, UpdateCalls());
}

TEST_F(StatsExchangeTest, RestartAfterEndOfStream) {
    Answer(R"({"status":200,"results":[{"queries":{"getscparams":{"major":4}}}]})");
    // The fault hits the first request, which gets no reply. The same CheckForUpdate sends it
    // again, hence two requests but one update.
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    Stats::Instance().CheckForUpdate();
    EXPECT_EQ(2u, m_service.RequestCount());
    ASSERT_EQ(1u, UpdateCalls());
    EXPECT_EQ(4, LastUpdate().major);
}

TEST_F(StatsExchangeTest, NoServiceLeavesTheVersion) {
    Orvex::ConfigData data = EngineConfig("127.0.0.1", ClosedPort());
    // Points the running configuration at a port where nobody listens, so the connection itself
    // fails and is counted as an error.
    m_config.Apply(data);
    Stats::Instance().CheckForUpdate();
    EXPECT_EQ(0u, UpdateCalls());
    EXPECT_EQ(0, Stats::Instance().GetMajor());
    EXPECT_GE(Orvex::TCPConnection::GetErrorCount(false), 1u);
}

}  // namespace
}  // namespace OrvexTest
