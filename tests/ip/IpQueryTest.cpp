// The requests of the IP queries, exactly as they are sent, and the readers of the reply's
// numbers in text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ip/IpGeoQuery.h"
#include "ip/IpReputationQuery.h"
#include "ip/IpThreatListQuery.h"
#include "tests/engine/EngineFixture.h"

namespace OrvexTest {
namespace {

// Compares the request texts of three IP queries with the exact JSON expected, and runs two
// readers of decimal text through tables of good and bad input. The queries are only prepared and
// asked for their text and path; nothing is sent. Of the readers, ParseDecimalAddress refuses text
// that is not entirely a 32-bit number, while LeadingDigits takes the digits it finds at the
// start.
constexpr const char* kEnvelope =
    "\"oemid\":\"oem-secret\",\"deviceid\":\"device-secret\",\"uid\":\"uid-secret\"";

TEST(IpQueryTest, RequestTexts) {
    // Must be in place before the queries build their texts: they are given only addresses and an
    // id, so the envelope fields come from here.
    ScopedConfig config(EngineConfig("127.0.0.1", 1));
    // 200.0.0.1 (3355443201) lies above 2^31, 192.0.2.7 is 3221225991, 1.2.3.4 is 16909060.
    const std::set<uint32_t> addresses = {3355443201u, 3221225991u, 16909060u};
    struct Case {
        const char* name;
        // With 0 the requestid field is left out altogether.
        uint32_t requestId;
        bool geo;
        std::string text;
    };
    // The set iterates in ascending order, so 16909060 comes first in the text though it was
    // listed last. Addresses are written unsigned; as a signed number 3355443201 would read
    // -939524095.
    const Case cases[] = {
        {"reputation with a request id", 42, false,
         "{\"requestid\":42,\"ips\":[16909060,3221225991,3355443201],\"queries\":[\"getinfo\"]," +
             std::string(kEnvelope) + ",\"ipint\":1}"},
        {"reputation without", 0, false,
         "{\"ips\":[16909060,3221225991,3355443201],\"queries\":[\"getinfo\"]," +
             std::string(kEnvelope) + ",\"ipint\":1}"},
        {"geolocation with the largest id", 4294967295u, true,
         "{\"requestid\":4294967295,\"ips\":[16909060,3221225991,3355443201],\"queries\":[" +
             std::string("\"getgeoinfo\"],") + kEnvelope + ",\"ipint\":1}"},
    };
    for (const Case& c : cases) {
        Orvex::IpReputationQuery reputation;
        Orvex::IpGeoQuery geo;
        // The two classes are unrelated siblings, so one branch is cast to the base to give the
        // conditional a common type.
        Orvex::IpQuery& query = c.geo ? static_cast<Orvex::IpQuery&>(geo) : reputation;
        ASSERT_TRUE(query.Prepare(addresses, c.requestId)) << c.name;
        EXPECT_EQ(query.GetQuery(), c.text) << c.name;
        EXPECT_STREQ(query.GetPath(), "1.0/ip") << c.name;
    }
    Orvex::IpThreatListQuery list;
    ASSERT_TRUE(list.Prepare());
    EXPECT_EQ(list.GetQuery(), "{\"queries\":[\"getthreatlist\"]," + std::string(kEnvelope) + "}");
    EXPECT_STREQ(list.GetPath(), "1.0/ip");
}

TEST(IpQueryTest, DecimalAddresses) {
    // 4294967295 is the largest address; one more is refused, not wrapped to 0. The twenty nines
    // exceed even 64 bits.
    const struct {
        const char* text;
        bool ok;
        uint32_t address;
    } cases[] = {
        {"3355443201", true, 3355443201u},
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {" 12", false, 0},
        {"1.2.3.4", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects 7, so a match proves that the call stored the address.
        uint32_t address = 7;
        EXPECT_EQ(Orvex::ParseDecimalAddress(c.text, address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
    uint32_t address = 0;
    EXPECT_FALSE(Orvex::ParseDecimalAddress(nullptr, address));
}

TEST(IpQueryTest, LeadingDigits) {
    // Reading stops at the first other character, no leading digit gives 0, and a value too large
    // for 64 bits becomes UINT64_MAX.
    const struct {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"64500", 64500}, {"12 years", 12}, {"", 0},
        {"AS64500", 0},   {"-5", 0},        {"99999999999999999999999", UINT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(Orvex::LeadingDigits(c.text), c.value) << c.text;
    EXPECT_EQ(Orvex::LeadingDigits(nullptr), 0u);
}

}  // namespace
}  // namespace OrvexTest
