/*
 * Runs single queries against a fake service and checks the request text, the handling of the
 * reply and the readers of its members. In the fixture, Ping prepares a query, lends it the
 * protocol, and starts it with an Exchange as its event handler, which sends on the write event,
 * receives on the read event and keeps the result. No poller is set, so the exchange is over when
 * Start returns and the tests can look at the query at once. The tests outside the fixture use no
 * connection: they call the status check, readers, envelope builder and masking directly.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Query.h"
#include "net/OrvexProtocol.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

using Orvex::Query;

// Drives one query by hand: the connection's events send the request and read the reply.
class Exchange : public Orvex::iEventHandler {
  public:
    // Only a reference is kept, so the query has to be declared before its Exchange and outlive
    // it.
    explicit Exchange(Query& query) : m_query(query) {}
    bool OnWrite() override {
        // Counted before Send, so a repeated exchange shows up as a second write even if sending
        // fails.
        ++writes;
        return m_query.Send();
    }
    // Working blocking, a repeated exchange runs inside the first Receive and its result comes
    // back through it; the innermost call, which ends first, has the reply's result.
    bool OnRead() override {
        ++reads;
        bool result = m_query.Receive();
        // After a restart the outer call gets here last; without the flag it would overwrite what
        // the inner call recorded.
        if (!m_ended) {
            m_ended = true;
            received = result;
        }
        // A refused reply is reported through received, not through the return value.
        return true;
    }
    void OnError() override { ++errors; }

    int writes = 0;
    int reads = 0;
    int errors = 0;
    // Stays false when no read event comes, so Ping then reports failure.
    bool received = false;

  private:
    Query& m_query;
    // Never reset: an Exchange records one run, and each run needs a new one.
    bool m_ended = false;
};

class QueryTest : public ::testing::Test {
  protected:
    QueryTest()
        : m_config(EngineConfig(m_service.address(), m_service.FramedPort())),
          m_protocol(Orvex::OrvexProtocol::GetProtocol(m_service.FramedPort())) {
        // Clears a poller that an earlier test may have set. With one in place the exchange would
        // wait for a loop that nobody runs here, and Ping would return before the reply.
        Orvex::TCPConnection::SetPoll(nullptr);
        m_protocol->Open(m_service.address(), m_service.FramedPort(), true);
    }

    // Runs one "ping" exchange on the test's protocol; the result is Receive's.
    bool Ping(PingQuery& query, Exchange& exchange) {
        // Id 0 leaves "requestid" out of the request.
        EXPECT_TRUE(query.Prepare(0, "example"));
        // The query only borrows the protocol: the fixture owns it, and the query must have let go
        // of it when the exchange ends.
        query.SetProtocol(m_protocol.get());
        // The return value is not needed, since the outcome of the reply is in the Exchange.
        query.Start(&exchange);
        return exchange.received;
    }

    // The order of these members matters: the configuration and the protocol are built from the
    // service's address and port, and are destroyed before it.
    FakeCloudService m_service;
    ScopedConfig m_config;
    std::unique_ptr<Orvex::OrvexProtocol> m_protocol;
};

struct StatusCase {
    const char* name;
    const char* reply;
    // Expected from Receive and from HasRoot alike.
    bool accepted;
    // 0 when the reply carries no status or cannot be parsed.
    int32_t status;
    int counted;                      // change of the rejected-reply count
    std::vector<const char*> logged;  // lines expected at level 1
    std::vector<const char*> unlogged;
};

TEST_F(QueryTest, ReplyStatusTable) {
    // Text that is not JSON leaves the rejected-reply count alone, while valid JSON without a
    // status, object or array, adds one. A description sent by the service replaces the standard
    // text, so "store offline" must appear and "Internal Error" must not. An error code is logged
    // only together with its own text.
    const StatusCase cases[] = {
        {"200 with empty results", R"({"status":200,"results":[]})", true, 200, 0, {}, {"ERROR"}},
        {"member names without regard to case", R"({"STATUS":200})", true, 200, 0, {}, {"ERROR"}},
        {"202 is silent but counted", R"({"status":202})", false, 202, 1, {}, {"ERROR"}},
        {"401 without description",
         R"({"status":401})",
         false,
         401,
         1,
         {"ping failed with status code: 401: Unauthorized: Invalid or missing credentials OEM, "
          "Device, or UID"},
         {}},
        {"500 with description",
         R"({"status":500,"statusdescription":"store offline"})",
         false,
         500,
         1,
         {"ping failed with status code: 500: store offline"},
         {"Internal Error"}},
        {"error code and server message",
         R"({"status":403,"error_code":12,"error_code_description":"bad key","errormsg":"later"})",
         false,
         403,
         1,
         {"ping failed with status code: 403: Invalid Request: Missing values, queries, etc",
          "Error code 12: bad key", "Server message: later"},
         {}},
        // The service's texts are shown escaped: none can start a log line of its own.
        {"texts with line breaks",
         R"({"status":500,"statusdescription":"a\r\n2026-01-01 ERROR: b","error_code":1,)"
         R"("error_code_description":"c\n2026-01-01 ERROR: d","errormsg":"e\u001b[2Jf"})",
         false,
         500,
         1,
         {"ping failed with status code: 500: a\\x0d\\x0a2026-01-01 ERROR: b",
          "Error code 1: c\\x0a2026-01-01 ERROR: d", "Server message: e\\x1b[2Jf"},
         {"\n2026-01-01 ERROR"}},
        {"error code without its text",
         R"({"status":400,"error_code":12})",
         false,
         400,
         1,
         {"ping failed with status code: 400: Bad Request: The request was malformed"},
         {"Error code"}},
        {"unknown status",
         R"({"status":418})",
         false,
         418,
         1,
         {"ping failed with status code: 418: Unrecognized Error: The error code is not "
          "recognized"},
         {}},
        {"missing status", R"({"results":[]})", false, 0, 1, {"Missing status in response"}, {}},
        {"not JSON", "<html>", false, 0, 0, {}, {"failed with status"}},
        {"JSON but not an object", "[1,2]", false, 0, 1, {"Missing status in response"}, {}},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Captured by value, because the handler stays in the service after this round's locals
        // are gone.
        std::string text = c.reply;
        m_service.On("1.0/test", "ping", [text](const FakeCloudService::Request&) {
            FakeCloudService::Reply reply(text);
            return reply;
        });
        // The count carries over from round to round, so only its change can be checked.
        uint32_t before = Query::GetErrorCount(false);
        // A new capture for each round, so a line logged for an earlier case cannot satisfy this
        // one.
        CapturedLog log(1);
        PingQuery query;
        Exchange exchange(query);
        EXPECT_EQ(c.accepted, Ping(query, exchange));
        // A refused reply leaves no root behind, even when it was valid JSON.
        EXPECT_EQ(c.accepted, query.HasRoot());
        EXPECT_EQ(c.status, query.GetStatus());
        EXPECT_EQ(static_cast<uint32_t>(c.counted), Query::GetErrorCount(false) - before);
        EXPECT_EQ(nullptr, query.GetProtocol()) << "the connection goes back after the reply";
        // The next round lends out the same protocol, so it has to be free again, also after a
        // refusal.
        EXPECT_FALSE(m_protocol->IsAttached());
        for (const char* line : c.logged) EXPECT_TRUE(log.Contains(line)) << log.Text();
        for (const char* line : c.unlogged) EXPECT_FALSE(log.Contains(line)) << log.Text();
    }
}

TEST(CheckJsonStatusTest, NullReplyIsRefusedWithItsName) {
    CapturedLog log(1);
    EXPECT_FALSE(Orvex::CheckJsonStatus(nullptr, "getinfo"));
    EXPECT_TRUE(log.Contains("CheckJsonStatus getinfo: Null cJSON pointer"));
}

TEST(CheckJsonStatusTest, StandardTexts) {
    // 0 and 503 have no text of their own and share the fallback.
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {202, "Incomplete: Request accepted. Check back later"},
        {206, "Partial: Response contains only preliminary results. Check back later"},
        {400, "Bad Request: The request was malformed"},
        {401, "Unauthorized: Invalid or missing credentials OEM, Device, or UID"},
        {403, "Invalid Request: Missing values, queries, etc"},
        {500, "Internal Error: The server encountered an internal error processing the request"},
        {0, "Unrecognized Error: The error code is not recognized"},
        {503, "Unrecognized Error: The error code is not recognized"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, Orvex::StatusCodeText(c.status)) << c.status;
}

TEST(QueryReadersTest, TypedReaders) {
    cJSON* root = cJSON_Parse(
        R"({"int":5.9,"neg":-5.9,"big":1e12,"huge":1e300,"digit":"5","yes":true,"no":false,)"
        R"("one":1,"nil":null,"list":[1,2,3],"object":{"x":1},"empty":""})");
    ASSERT_NE(nullptr, root);
    struct IntCase {
        const char* name;
        int32_t value;
    };
    // Fractions are cut towards zero, so 5.9 gives 5 and -5.9 gives -5, and 1e12 is clamped to
    // INT32_MAX. Other types are not converted: the string "5", true and a list read as 0, just
    // like a missing member. "INT" finds "int" because case is ignored.
    const IntCase ints[] = {{"int", 5}, {"INT", 5}, {"neg", -5}, {"big", INT32_MAX}, {"digit", 0},
                            {"yes", 0}, {"nil", 0}, {"list", 0}, {"missing", 0}};
    for (const IntCase& c : ints) EXPECT_EQ(c.value, Query::GetInt(root, c.name)) << c.name;
    EXPECT_EQ(1000000000000LL, Query::GetInt64(root, "big"));
    // 1e300 is far beyond 64 bits. Converting such a double directly is undefined in C++, so the
    // reader has to clamp it first.
    EXPECT_EQ(INT64_MAX, Query::GetInt64(root, "huge"));
    EXPECT_EQ(-5, Query::GetInt64(root, "neg"));
    EXPECT_EQ(0, Query::GetInt64(root, "digit"));
    EXPECT_DOUBLE_EQ(5.9, Query::GetDouble(root, "int"));
    EXPECT_DOUBLE_EQ(0.0, Query::GetDouble(root, "digit"));

    EXPECT_STREQ("5", Query::GetString(root, "digit"));
    EXPECT_STREQ("", Query::GetString(root, "empty"));
    // A number is not turned into text.
    EXPECT_EQ(nullptr, Query::GetString(root, "int"));
    // The form with a third argument writes to it only when a string is found: "missing" leaves
    // "kept" in place, "digit" replaces it with "5".
    std::string kept = "kept";
    EXPECT_EQ(nullptr, Query::GetString(root, "missing", kept));
    EXPECT_EQ("kept", kept);
    EXPECT_STREQ("5", Query::GetString(root, "digit", kept));
    EXPECT_EQ("5", kept);

    EXPECT_TRUE(Query::GetBool(root, "yes"));
    EXPECT_FALSE(Query::GetBool(root, "no"));
    // Only a JSON true counts as true; the number 1 does not.
    EXPECT_FALSE(Query::GetBool(root, "one"));
    EXPECT_FALSE(Query::GetBool(root, "digit"));

    EXPECT_NE(nullptr, Query::GetArray(root, "list"));
    EXPECT_EQ(nullptr, Query::GetArray(root, "object"));
    EXPECT_NE(nullptr, Query::GetObject(root, "object"));
    EXPECT_EQ(nullptr, Query::GetObject(root, "list"));
    EXPECT_EQ(3, Query::ArraySize(Query::GetArray(root, "list")));
    // The object has one member but is no array, so its size is 0.
    EXPECT_EQ(0, Query::ArraySize(Query::GetObject(root, "object")));
    EXPECT_EQ(0, Query::ArraySize(nullptr));
    EXPECT_TRUE(Query::IsNull(cJSON_GetObjectItem(root, "nil")));
    // An absent member and a JSON null look the same to the caller.
    EXPECT_TRUE(Query::IsNull(nullptr));
    EXPECT_FALSE(Query::IsNull(cJSON_GetObjectItem(root, "int")));

    // A null root gives the same defaults as a missing member.
    EXPECT_EQ(0, Query::GetInt(nullptr, "int"));
    EXPECT_EQ(nullptr, Query::GetString(nullptr, "digit"));
    EXPECT_FALSE(Query::GetBool(nullptr, "yes"));
    cJSON_Delete(root);
}

TEST(QueryReadersTest, UnsignedThirtyTwoBitValues) {
    cJSON* root = cJSON_Parse(
        R"({"bit31":2147483648,"all":4294967295,"beyond":4294967296,"neg":-1,"small":7.9,)"
        R"("zero":0,"text":"5","nil":null})");
    ASSERT_NE(nullptr, root);
    const struct {
        const char* name;
        uint32_t value;
    } cases[] = {{"bit31", 0x80000000u}, {"all", 0xFFFFFFFFu}, {"beyond", 0}, {"neg", 0},
                 {"small", 7},           {"zero", 0},          {"text", 0},   {"nil", 0},
                 {"missing", 0}};
    // Unlike GetInt, values out of range are not clamped but read as 0: 4294967295 is kept,
    // 4294967296 and -1 give 0. "bit31" is one more than a signed 32-bit reader could return.
    for (const auto& c : cases) EXPECT_EQ(c.value, Query::GetUint32(root, c.name)) << c.name;
    EXPECT_EQ(0u, Query::GetUint32(nullptr, "all"));
    cJSON_Delete(root);
}

TEST(QueryEnvelopeTest, MembersAndRequestId) {
    Orvex::ConfigData data = EngineConfig("127.0.0.1", 1);
    data.OEM = "o";
    data.Device = "d";
    data.UID = "u";
    // Has to be in place before Prepare, which writes these three values into the request.
    ScopedConfig config(data);

    PingQuery withoutId;
    ASSERT_TRUE(withoutId.Prepare(0, "a"));
    // The whole text is compared, so the order of the members is fixed as well.
    EXPECT_STREQ(R"({"items":["a"],"queries":["ping"],"oemid":"o","deviceid":"d","uid":"u"})",
                 withoutId.GetQuery());

    PingQuery withId;
    // Above INT32_MAX, so an id handled as signed would come out negative. Here the id is written
    // as a string.
    ASSERT_TRUE(withId.Prepare(4000000000u, "a"));
    EXPECT_STREQ(
        R"({"requestid":"4000000000","items":["a"],"queries":["ping"],"oemid":"o","deviceid":"d",)"
        R"("uid":"u"})",
        withId.GetQuery());

    cJSON* root = cJSON_CreateObject();
    Query::AddRequestIdNumber(root, 12);
    // An id of 0 adds nothing, so the object keeps its single member 12, written as a number this
    // time.
    Query::AddRequestIdNumber(root, 0);
    char* text = cJSON_PrintUnformatted(root);
    EXPECT_STREQ(R"({"requestid":12})", text);
    // cJSON's printed text is allocated separately from the tree, so each needs its own release.
    free(text);
    cJSON_Delete(root);
}

TEST(QueryEnvelopeTest, IntegerMembersAreWrittenAsCJsonWritesNumbers) {
    // The values include both ends of the 32-bit ranges and a number of 15 digits. All are below
    // 2^53 in size, so the cast to double loses nothing and the two texts can be compared.
    for (int64_t value : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{INT32_MIN},
                          int64_t{UINT32_MAX}, int64_t{999999999999999}}) {
        cJSON* number = cJSON_CreateObject();
        cJSON* integer = cJSON_CreateObject();
        cJSON_AddNumberToObject(number, "n", static_cast<double>(value));
        Query::AddInteger(integer, "n", value);
        char* expected = cJSON_PrintUnformatted(number);
        char* written = cJSON_PrintUnformatted(integer);
        EXPECT_STREQ(expected, written) << value;
        free(expected);
        free(written);
        cJSON_Delete(number);
        cJSON_Delete(integer);
    }
}

TEST(MaskSecretsTest, IdentifyingValuesAreMasked) {
    // A value is masked only behind a complete member name, whatever its case; the same word as a
    // value or inside a longer name stays. The mask must run to the real end of the string, past
    // the escaped quote and the comma in a\"b,c. A number is replaced by a quoted mask, and text
    // cut off in mid-string is masked too.
    const struct {
        const char* name;
        const char* text;
        const char* masked;
    } cases[] = {
        {"request", R"({"queries":["ping"],"oemid":"o1","deviceid":"d1","uid":"u1"})",
         R"({"queries":["ping"],"oemid":"****","deviceid":"****","uid":"****"})"},
        {"blanks and case", R"({ "OemId" : "x", "n":1 })", R"({ "OemId" : "****", "n":1 })"},
        {"escaped quote inside", R"({"uid":"a\"b,c","n":1})", R"({"uid":"****","n":1})"},
        {"number value", R"({"deviceid":123,"n":1})", R"({"deviceid":"****","n":1})"},
        {"name as a value is kept", R"({"list":["uid"],"x":"oemid"})",
         R"({"list":["uid"],"x":"oemid"})"},
        {"longer names are kept", R"({"uidx":"v","myuid":"w"})", R"({"uidx":"v","myuid":"w"})"},
        {"unterminated", R"({"uid":"abc)", R"({"uid":"****")"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.masked, Orvex::MaskSecrets(c.text)) << c.name;
}

TEST_F(QueryTest, WireLogLinesNeverShowTheDeviceIdentity) {
    // The reply repeats two of the values, so the READ line is put to the test as well as the
    // WRITE line.
    m_service.On("1.0/test", "ping", [](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(
            R"({"status":200,"results":[],"uid":"uid-secret","oemid":"oem-secret"})");
    });
    CapturedLog log(4);
    PingQuery query;
    Exchange exchange(query);
    ASSERT_TRUE(Ping(query, exchange));
    // Without these two checks the search for the secrets below would also pass on an empty log.
    EXPECT_TRUE(log.Contains("Query(ping): WRITE ")) << log.Text();
    EXPECT_TRUE(log.Contains("Query(ping): READ ")) << log.Text();
    for (const char* secret : {"oem-secret", "device-secret", "uid-secret"}) {
        EXPECT_FALSE(log.Contains(secret)) << log.Text();
    }
    // The service still receives the real values.
    EXPECT_EQ("oem-secret", m_service.Requests().at(0).StringMember("oemid"));
}

TEST_F(QueryTest, OneRestartAfterEndOfStreamThenSuccess) {
    m_service.On("1.0/test", "ping", PingAnswer);
    // Used up by the first request; the repeated one gets the normal answer.
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    PingQuery query;
    Exchange exchange(query);
    EXPECT_TRUE(Ping(query, exchange));
    EXPECT_TRUE(query.Restarted());
    EXPECT_STREQ("example", query.Answer());
    // The first request ends with a closed connection, so the restart opens another and sends
    // again: two writes, two requests, two connections.
    EXPECT_EQ(2, exchange.writes);
    EXPECT_EQ(2u, m_service.RequestCount());
    EXPECT_EQ(2, m_service.Connections(FakeCloudService::Carrier::Framed));
    EXPECT_EQ(nullptr, query.GetProtocol());
    EXPECT_FALSE(m_protocol->IsAttached());
}

TEST_F(QueryTest, SecondEndOfStreamEndsTheExchange) {
    m_service.On("1.0/test", "ping", PingAnswer);
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    // One fault for the first request and one for its repetition, as only a single restart is
    // allowed.
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    CapturedLog log(4);
    PingQuery query;
    Exchange exchange(query);
    EXPECT_FALSE(Ping(query, exchange));
    EXPECT_TRUE(query.Restarted());
    EXPECT_FALSE(query.HasRoot());
    EXPECT_EQ(2u, m_service.RequestCount());
    // Logged at each end of stream, so twice, although no third request follows the second line.
    EXPECT_EQ(2u, log.Count("ping: EOF on read: restarting"));
    EXPECT_EQ(nullptr, query.GetProtocol());
    EXPECT_FALSE(m_protocol->IsAttached());
}

TEST_F(QueryTest, WithoutProtocolNothingStarts) {
    PingQuery query;
    // Prepared first, so that the protocol is the only thing lacking in the calls below.
    ASSERT_TRUE(query.Prepare(0, "a"));
    Exchange exchange(query);
    EXPECT_FALSE(query.Start(&exchange));
    EXPECT_FALSE(query.Send());
    EXPECT_FALSE(query.Receive());
    EXPECT_FALSE(query.Restart());
    // The handler was not called either.
    EXPECT_EQ(0, exchange.writes);
}

}  // namespace
}  // namespace OrvexTest
