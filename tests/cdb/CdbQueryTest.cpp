// The CDB query base without a network: the two request texts, the count, location and section
// readers, and every record parser against small JSON fixtures.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdb/CdbQuery.h"
#include "tests/engine/EngineFixture.h"

namespace OrvexTest {
namespace {

using Orvex::CdbQuery;

// A parsed JSON text, deleted with the test.
std::shared_ptr<cJSON> Json(const std::string& text) {
    // Malformed text gives null, which is reported here but does not stop the test. The shared
    // pointer then holds null and still calls its deleter, which cJSON_Delete accepts.
    cJSON* json = cJSON_Parse(text.c_str());
    EXPECT_NE(json, nullptr) << text;
    return std::shared_ptr<cJSON>(json, cJSON_Delete);
}

// The request texts carry identifiers taken from the library's settings, so a configuration must
// be in place while they are built. The address and port are only fillers, as nothing connects.
// The reader and parser tests below need no settings and use plain TEST.
class CdbRequestTextTest : public ::testing::Test {
  protected:
    CdbRequestTextTest() : m_config(EngineConfig("127.0.0.1", 1)) {}
    ScopedConfig m_config;
};

// The common tail of the expected request texts. It has no leading comma but does have the closing
// brace, so whatever stands before it must end with a comma and leave the object open.
constexpr const char* kEnvelope =
    R"("oemid":"oem-secret","deviceid":"device-secret","uid":"uid-secret"})";

// Request id 0 means "none" and leaves the member out altogether. Other ids are sent as text, and
// 4294967295 shows that the number is printed as unsigned, since a signed print would give -1.
TEST_F(CdbRequestTextTest, StatisticsRequest) {
    struct Case {
        uint32_t requestid;
        std::string expected;
    } cases[] = {
        {17,
         std::string(R"({"requestid":"17","cdbs":["abc"],"queries":["geturlstats"],)") + kEnvelope},
        {0, std::string(R"({"cdbs":["abc"],"queries":["geturlstats"],)") + kEnvelope},
        {4294967295u,
         std::string(R"({"requestid":"4294967295","cdbs":["abc"],"queries":["geturlstats"],)") +
             kEnvelope},
    };
    for (const Case& c : cases) {
        CdbQuery query("geturlstats");
        EXPECT_TRUE(query.PrepareStats("abc", c.requestid));
        // Compares the complete text, so a change in the order of members or in the spacing fails
        // here even if the JSON means the same.
        EXPECT_EQ(query.GetQuery(), c.expected) << c.requestid;
        EXPECT_STREQ(query.GetPath(), "1.0/cdb");
    }
}

// Here "cdbs" holds an object where the statistics request holds a plain text. Level -1 becomes
// null while level 0 stays 0, so zero must not be treated as "not set"; a limit of 0 is likewise
// sent as it is.
TEST_F(CdbRequestTextTest, ConnectionRequest) {
    struct Case {
        const char* name;
        // A plain integer and not the enum, so that the cases can pass values outside it. Sections
        // 9 and -1 are sent as an empty text and PrepareConn still returns true.
        int32_t section;
        int32_t level;
        uint32_t limit;
        uint32_t requestid;
        std::string cdb;
    } cases[] = {
        {"any level", 2, -1, 10, 0,
         R"({"item":"abc.test","section":"outlink","threat_level":null,"limit":10})"},
        {"level 0", 0, 0, 0, 0,
         R"({"item":"abc.test","section":"virtuallyhosted","threat_level":0,"limit":0})"},
        {"level 4", 5, 4, 4294967295u, 0,
         R"({"item":"abc.test","section":"ip_classc","threat_level":4,"limit":4294967295})"},
        {"section 9", 9, 1, 3, 0, R"({"item":"abc.test","section":"","threat_level":1,"limit":3})"},
        {"section -1", -1, 1, 3, 0,
         R"({"item":"abc.test","section":"","threat_level":1,"limit":3})"},
        {"request id", 1, 2, 3, 17,
         R"({"item":"abc.test","section":"domain","threat_level":2,"limit":3})"},
    };
    for (const Case& c : cases) {
        CdbQuery query("geturlconnections");
        EXPECT_TRUE(query.PrepareConn("abc.test", c.section, c.level, c.limit, c.requestid));
        // Assembles the expected text in the order the query writes it. With id 17 it starts
        // {"requestid":"17","cdbs":[ and with id 0 it starts {"cdbs":[ directly.
        std::string expected = "{";
        if (c.requestid != 0) expected += "\"requestid\":\"" + std::to_string(c.requestid) + "\",";
        expected += "\"cdbs\":[" + c.cdb + "],\"queries\":[\"geturlconnections\"]," + kEnvelope;
        EXPECT_EQ(query.GetQuery(), expected) << c.name;
    }
}

// The names are found by number from 0 to 5. The first value past the end, -1 and both extremes of
// the type give an empty text and not null, a difference that EXPECT_STREQ notices.
TEST(CdbSectionTest, SectionNames) {
    const struct {
        int32_t section;
        const char* text;
    } cases[] = {
        {0, "virtuallyhosted"}, {1, "domain"}, {2, "outlink"}, {3, "file"},     {4, "app"},
        {5, "ip_classc"},       {6, ""},       {-1, ""},       {INT32_MAX, ""}, {INT32_MIN, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(CdbQuery::CdbSectionName(c.section), c.text) << c.section;
}

// The whole name must match, though case doesn't matter: "IP_CLASSC" is found, while "subdomain"
// and "ip_classc " with its trailing space are not. A null section is accepted and gives
// CdbNoType, so a reply's missing section needs no check beforehand.
TEST(CdbSectionTest, InfoTypes) {
    const struct {
        const char* section;
        Orvex::CdbInfoType kind;
    } cases[] = {{"virtuallyhosted", Orvex::CdbUrlType}, {"outlink", Orvex::CdbUrlType},
                 {"Domain", Orvex::CdbUrlType},          {"IP_CLASSC", Orvex::CdbIpType},
                 {"file", Orvex::CdbFileType},           {"APP", Orvex::CdbAppType},
                 {"subdomain", Orvex::CdbNoType},        {"", Orvex::CdbNoType},
                 {"ip_classc ", Orvex::CdbNoType},       {nullptr, Orvex::CdbNoType}};
    for (const auto& c : cases) {
        EXPECT_EQ(CdbQuery::GetInfoType(c.section), c.kind) << (c.section ? c.section : "null");
    }
}

TEST(CdbCountsTest, OnlyArraysOfFiveAreRead) {
    // Nines mark the elements that the reader left alone, since it writes into the caller's array
    // in place.
    const uint32_t before[5] = {9, 9, 9, 9, 9};
    const struct {
        const char* name;
        std::string json;
        // The result tells whether an array of five was found, not whether each element was a
        // number. [1,"2",3,4,5] returns true and leaves the second count at 9.
        bool read;
        // Numbers are held to the range of uint32_t and lose their fraction: -1 becomes 0,
        // 4294967296 and 1e300 become 4294967295, and 7.9 becomes 7. An array of the wrong length
        // changes nothing.
        std::vector<uint32_t> counts;
    } cases[] = {
        {"five", R"({"c":[1,2,3,4,5]})", true, {1, 2, 3, 4, 5}},
        {"four", R"({"c":[1,2,3,4]})", false, {9, 9, 9, 9, 9}},
        {"six", R"({"c":[1,2,3,4,5,6]})", false, {9, 9, 9, 9, 9}},
        {"a text among them", R"({"c":[1,"2",3,4,5]})", true, {1, 9, 3, 4, 5}},
        {"null and object", R"({"c":[null,{},3,[],5]})", true, {9, 9, 3, 9, 5}},
        {"held to the range",
         R"({"c":[-1,4294967296,1e300,7.9,4294967295]})",
         true,
         {0, 4294967295u, 4294967295u, 7, 4294967295u}},
        {"key case", R"({"C":[1,2,3,4,5]})", true, {1, 2, 3, 4, 5}},
        {"missing", R"({"d":[1,2,3,4,5]})", false, {9, 9, 9, 9, 9}},
        {"not an array", R"({"c":{"a":1}})", false, {9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        uint32_t counts[5];
        // The array is filled anew for each case, because counts written by one case would hide
        // what the next one leaves untouched.
        std::copy(before, before + 5, counts);
        auto json = Json(c.json);
        // Asks for "c" in each case; the case whose JSON has "C" still succeeds because the key is
        // looked up without regard to case.
        EXPECT_EQ(CdbQuery::GetCounts(json.get(), "c", counts), c.read) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(counts, counts + 5), c.counts) << c.name;
    }
}

// The text and the counts are read independently, and the result follows the counts. Six counts
// return false although the location has already become "DE"; a location that is a number keeps
// "before" while the result is true. A caller that gets false can therefore hold a partly changed
// record.
TEST(CdbCountsTest, Locations) {
    const struct {
        const char* name;
        std::string json;
        bool result;
        std::string location;
        std::vector<uint32_t> counts;
    } cases[] = {
        {"complete",
         R"({"country":{"location":"DE","threat_level_stats":[1,2,3,4,5]}})",
         true,
         "DE",
         {1, 2, 3, 4, 5}},
        {"six counts",
         R"({"country":{"location":"DE","threat_level_stats":[1,2,3,4,5,6]}})",
         false,
         "DE",
         {9, 9, 9, 9, 9}},
        {"no location text",
         R"({"country":{"location":7,"threat_level_stats":[1,2,3,4,5]}})",
         true,
         "before",
         {1, 2, 3, 4, 5}},
        {"null", R"({"country":null})", false, "before", {9, 9, 9, 9, 9}},
        {"missing", R"({"city":{}})", false, "before", {9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        Orvex::CdbLocation location;
        // Values no fixture contains, so an untouched field can be told from one that was written.
        location.location = "before";
        for (uint32_t& count : location.counts) count = 9;
        auto json = Json(c.json);
        EXPECT_EQ(CdbQuery::GetLocation(json.get(), "country", location), c.result) << c.name;
        EXPECT_EQ(location.location, c.location) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(location.counts, location.counts + 5), c.counts) << c.name;
    }
}

// Every parser refuses a missing, null or non-object node and leaves its record as it was.
TEST(CdbParserTest, RefusesWhatIsNoRecord) {
    // Together with the name "missing", which is not in this object and gives a null pointer,
    // these are the four kinds of node that are no record: no node, JSON null, a text and an
    // array.
    auto json = Json(R"({"null":null,"text":"x","list":[]})");
    for (const char* name : {"missing", "null", "text", "list"}) {
        const cJSON* node = cJSON_GetObjectItem(json.get(), name);
        // Each record gets one value that differs from its default, so a parser that reset the
        // record before refusing the node would be caught as well as one that wrote to it.
        Orvex::CdbUrlInfo url;
        url.url = "kept";
        Orvex::CdbIpInfo ip;
        ip.reputation = 3;
        Orvex::CdbAppInfo app;
        app.pkg_name = "kept";
        Orvex::CdbFileInfo file;
        file.file_size = 3;
        EXPECT_FALSE(CdbQuery::ParseUrlInfo(node, url)) << name;
        EXPECT_FALSE(CdbQuery::ParseIpInfo(node, ip)) << name;
        EXPECT_FALSE(CdbQuery::ParseAppInfo(node, app)) << name;
        EXPECT_FALSE(CdbQuery::ParseFileInfo(node, file)) << name;
        EXPECT_EQ(url.url, "kept");
        EXPECT_EQ(ip.reputation, 3);
        EXPECT_EQ(app.pkg_name, "kept");
        EXPECT_EQ(file.file_size, 3u);
        // ParseInfo shows the same refusal as a null pointer instead of false, whatever kind is
        // asked for.
        for (Orvex::CdbInfoType kind : {Orvex::CdbUrlType, Orvex::CdbIpType, Orvex::CdbFileType,
                                        Orvex::CdbAppType, Orvex::CdbNoType}) {
            EXPECT_EQ(CdbQuery::ParseInfo(kind, node), nullptr) << name << " " << kind;
        }
    }
}

// An object without members is enough for a record; no field is required. The kind passed in
// decides which record is built and is stored in its type.
TEST(CdbParserTest, NewRecordsOfEveryKind) {
    auto json = Json("{}");
    for (Orvex::CdbInfoType kind :
         {Orvex::CdbUrlType, Orvex::CdbIpType, Orvex::CdbFileType, Orvex::CdbAppType}) {
        std::shared_ptr<Orvex::CdbInfo> record = CdbQuery::ParseInfo(kind, json.get());
        ASSERT_NE(record, nullptr) << kind;
        EXPECT_EQ(record->type, kind);
    }
    // Without a kind there is nothing to build, so even a proper object gives null. This is how
    // items under an unknown section name come to be dropped.
    EXPECT_EQ(CdbQuery::ParseInfo(Orvex::CdbNoType, json.get()), nullptr);
}

// Covers the mix of conversions in one record: texts, 8-bit numbers, 32-bit counts, two lists and
// the nested whois object. The key "URL" is in capitals to show that names are matched without
// regard to case.
TEST(CdbParserTest, UrlRecord) {
    auto json = Json(R"({"URL":"http://abc.test/x","domain":"abc.test","scheme":"http",)"
                     R"("popularity":300,"reputation":-1,"num_pics":4294967295,"num_js":-3,)"
                     R"("num_files":1e20,"num_exe":7,)"
                     R"("ips":[{"uri":"192.168.100.200x","reputation":300},null,)"
                     R"({"reputation":5},{"uri":"1.2.3.4"}],)"
                     R"("categories":[{"catid":300,"conf":90},null,{"catid":7}],)"
                     R"("whois":{"domainname":"abc.test","registrant_telephone":"+1",)"
                     R"("errormsg":"not read","createddate":5}})");
    Orvex::CdbUrlInfo info;
    // With this entry in place the parsed addresses start at index 1.
    info.ips.emplace_back();  // lists are appended to
    // These two stay as they are for different reasons: the fixture gives "createddate" as a
    // number, which is not taken as text, and "errormsg" is a text that the parser does not read.
    info.whois.createddate = "kept";
    info.whois.errormsg = "kept";
    ASSERT_TRUE(CdbQuery::ParseUrlInfo(json.get(), info));
    EXPECT_EQ(info.type, Orvex::CdbUrlType);
    EXPECT_EQ(info.url, "http://abc.test/x");
    EXPECT_EQ(info.domain, "abc.test");
    EXPECT_EQ(info.scheme, "http");
    EXPECT_EQ(info.popularity, 44);  // low 8 bits of 300
    // The 8-bit fields wrap where the counts below are clamped: 300 - 256 = 44, and -1 becomes
    // 255. Changing one kind of conversion to the other alters the stored values.
    EXPECT_EQ(info.reputation, 255);
    // The 32-bit counts are held to their range instead: 4294967295 fits exactly, -3 becomes 0 and
    // 1e20 becomes 4294967295.
    EXPECT_EQ(info.num_pics, 4294967295u);
    EXPECT_EQ(info.num_js, 0u);
    EXPECT_EQ(info.num_files, 4294967295u);
    EXPECT_EQ(info.num_exe, 7u);
    // The preset entry plus three parsed ones: the null in the list is skipped, but an object with
    // only a reputation is kept.
    ASSERT_EQ(info.ips.size(), 4u);
    // The field keeps 15 characters, the length of the longest dotted IPv4 address. The fixture's
    // text has 16, so its final x is cut off.
    EXPECT_STREQ(info.ips[1].uri, "192.168.100.200");
    EXPECT_EQ(info.ips[1].reputation, 44);
    // An entry without a "uri" has an empty text, and one without a reputation has 0, so a reader
    // of the list has to expect both.
    EXPECT_STREQ(info.ips[2].uri, "");
    EXPECT_EQ(info.ips[2].reputation, 5);
    EXPECT_STREQ(info.ips[3].uri, "1.2.3.4");
    EXPECT_EQ(info.ips[3].reputation, 0);
    // The null is dropped here too, and the category id wraps like the reputation, from 300 to 44.
    // A missing "conf" becomes 0.
    ASSERT_EQ(info.categories.size(), 2u);
    EXPECT_EQ(info.categories[0].catid, 44);
    EXPECT_EQ(info.categories[0].conf, 90);
    EXPECT_EQ(info.categories[1].catid, 7);
    EXPECT_EQ(info.categories[1].conf, 0);
    // Set because the reply had a whois object, not because particular fields in it were filled.
    EXPECT_TRUE(info.whois.valid);
    EXPECT_EQ(info.whois.domainname, "abc.test");
    EXPECT_EQ(info.whois.registrant_telephone, "+1");
    EXPECT_EQ(info.whois.createddate, "kept");  // a number is no text
    EXPECT_EQ(info.whois.errormsg, "kept");
    EXPECT_EQ(info.whois.contactemail, "");
}

// A null whois and a missing one are treated alike: the record is still read, and only the valid
// flag tells that there are no details. The preset scheme shows that a text absent from the JSON
// keeps its earlier value.
TEST(CdbParserTest, UrlRecordWithoutWhois) {
    for (const char* text : {R"({"url":"a","whois":null})", R"({"url":"a"})"}) {
        auto json = Json(text);
        Orvex::CdbUrlInfo info;
        info.scheme = "kept";
        ASSERT_TRUE(CdbQuery::ParseUrlInfo(json.get(), info)) << text;
        EXPECT_EQ(info.url, "a");
        EXPECT_EQ(info.scheme, "kept");
        EXPECT_FALSE(info.whois.valid) << text;
        EXPECT_EQ(info.whois.domainname, "");
    }
}

// Reads a full address record, whose flat JSON members are spread over the nested geo and rep
// parts. Members that the JSON does not supply, such as the two expiry values and the domain, stay
// at their defaults.
TEST(CdbParserTest, IpRecord) {
    auto json = Json(R"({"ip":"203.0.113.254xyz","threat_mask":2147483649,"reputation":300,)"
                     R"("geo_country":"DE","geo_region":"BY","geo_state":"Bavaria",)"
                     R"("geo_city":"Munich","geo_latitude":"48.1","geo_longitude":"11.6",)"
                     R"("geo_org":"Org","geo_carrier":"Carrier","tld":"de","sld":"example",)"
                     R"("geo_asn":"64512 AS-private","threat_count":3,"is_threat":true,)"
                     R"("domain_age":-20,"term_release":{"first_release":1.9e9,)"
                     R"("last_release":-5.7,"current_release":1e12},)"
                     R"("categories":[{"catid":5,"conf":60}]})");
    Orvex::CdbIpInfo info;
    ASSERT_TRUE(CdbQuery::ParseIpInfo(json.get(), info));
    EXPECT_EQ(info.type, Orvex::CdbIpType);
    // The text is cut by length and not checked as an address: the 13 characters of the address
    // and two of the three letters after it make up the 15 that fit.
    EXPECT_STREQ(info.ip, "203.0.113.254xy");
    // 2147483649 has just the highest and the lowest bit set, so this fails if the mask is clamped
    // to the signed range.
    EXPECT_EQ(info.threat_mask, 0x80000001u);
    EXPECT_EQ(info.reputation, 44);
    const Orvex::IpGeoData& geo = info.geo;
    // Compared as one list in a fixed order, so a text that lands in a neighbouring field is
    // noticed and the message shows the whole set.
    EXPECT_EQ(
        std::vector<std::string>({geo.country, geo.region, geo.state, geo.city, geo.latitude,
                                  geo.longitude, geo.organization, geo.carrier, geo.tld, geo.sld}),
        std::vector<std::string>(
            {"DE", "BY", "Bavaria", "Munich", "48.1", "11.6", "Org", "Carrier", "de", "example"}));
    // The number is sent as text with a name after it; the leading digits are read and the rest is
    // ignored.
    EXPECT_EQ(geo.asn, 64512u);
    EXPECT_EQ(geo.expires, 0);
    EXPECT_EQ(info.rep.threat_count, 3);
    // The JSON flag true is stored as the number 1, in a field that is an integer and not a bool.
    EXPECT_EQ(info.rep.ip_status, 1);
    EXPECT_EQ(info.rep.domain_age, -20);
    // The dates are signed 32-bit values: 1.9e9 fits, -5.7 is cut towards zero to -5, and 1e12 is
    // held to INT32_MAX.
    EXPECT_EQ(info.rep.first_release_date, 1900000000);
    EXPECT_EQ(info.rep.last_release_date, -5);
    EXPECT_EQ(info.rep.current_release_date, INT32_MAX);
    EXPECT_EQ(info.rep.domain, "");
    EXPECT_EQ(info.rep.expires, 0);
    ASSERT_EQ(info.categories.size(), 1u);
    EXPECT_EQ(info.categories[0].catid, 5);
    EXPECT_EQ(info.categories[0].conf, 60);
}

// The presets below bring out that absent members are not treated alike. The network number keeps
// its 77, whereas the mask is overwritten with 0 even in the cases that don't mention it.
TEST(CdbParserTest, IpNumbersAndFlags) {
    const struct {
        const char* name;
        std::string json;
        // Unlike the counts, a mask outside the range is not clamped: 4294967296 and -1 both give
        // 0, as does a text. Only 4294967295, the largest value that fits, comes through.
        uint32_t mask;
        // An empty text, a number or a missing member leaves 77 in place. A text without leading
        // digits, such as "AS12", gives 0, as "-5" does, and one that is too large gives
        // 4294967295.
        uint32_t asn;
        // The number 1 and the text "true" do not count as a set flag; the value true in IpRecord
        // does.
        uint8_t ipStatus;
        // A null "term_release" leaves the date at 11, but an empty object sets it to 0: once the
        // object is there, its missing members count as zero.
        int32_t firstRelease;
    } cases[] = {
        {"asn empty", R"({"geo_asn":"","is_threat":1})", 0, 77, 0, 11},
        {"asn missing", R"({"is_threat":false})", 0, 77, 0, 11},
        {"asn a number", R"({"geo_asn":12})", 0, 77, 0, 11},
        {"asn no digits", R"({"geo_asn":"AS12"})", 0, 0, 0, 11},
        {"asn negative", R"({"geo_asn":"-5"})", 0, 0, 0, 11},
        {"asn huge", R"({"geo_asn":"99999999999999999999"})", 0, 4294967295u, 0, 11},
        {"mask all bits", R"({"threat_mask":4294967295})", 4294967295u, 77, 0, 11},
        {"mask beyond", R"({"threat_mask":4294967296})", 0, 77, 0, 11},
        {"mask negative", R"({"threat_mask":-1})", 0, 77, 0, 11},
        {"mask text", R"({"threat_mask":"1"})", 0, 77, 0, 11},
        {"release null", R"({"term_release":null})", 0, 77, 0, 11},
        {"release empty", R"({"term_release":{}})", 0, 77, 0, 0},
        {"is_threat text", R"({"is_threat":"true"})", 0, 77, 0, 11},
    };
    for (const auto& c : cases) {
        Orvex::CdbIpInfo info;
        info.geo.asn = 77;
        info.threat_mask = 99;
        info.rep.first_release_date = 11;
        auto json = Json(c.json);
        ASSERT_TRUE(CdbQuery::ParseIpInfo(json.get(), info)) << c.name;
        EXPECT_EQ(info.threat_mask, c.mask) << c.name;
        EXPECT_EQ(info.geo.asn, c.asn) << c.name;
        EXPECT_EQ(info.rep.ip_status, c.ipStatus) << c.name;
        EXPECT_EQ(info.rep.first_release_date, c.firstRelease) << c.name;
    }
}

// The list of permissions mixes texts with a number and a null to show that only the texts are
// taken.
TEST(CdbParserTest, AppRecord) {
    auto json = Json(R"({"pkg_name":"com.example.app","md5":"0123","app_name":"Example",)"
                     R"("version_name":"1.2","rep_cat":"games","firstseen":"2020-01-01",)"
                     R"("reputation":81,"permissions":["INTERNET",5,null,"CAMERA"],)"
                     R"("ips":[{"uri":"198.51.100.7","reputation":12}]})");
    Orvex::CdbAppInfo info;
    info.permissions.push_back("BEFORE");
    ASSERT_TRUE(CdbQuery::ParseAppInfo(json.get(), info));
    EXPECT_EQ(info.type, Orvex::CdbAppType);
    EXPECT_EQ(std::vector<std::string>({info.pkg_name, info.md5, info.app_name, info.version_name,
                                        info.rep_cat, info.firstseen}),
              std::vector<std::string>(
                  {"com.example.app", "0123", "Example", "1.2", "games", "2020-01-01"}));
    EXPECT_EQ(info.reputation, 81);
    // The parsed names follow the entry that was there before, without gaps for the skipped 5 and
    // null. A caller that reuses a record collects the permissions of both parses.
    EXPECT_EQ(info.permissions, std::vector<std::string>({"BEFORE", "INTERNET", "CAMERA"}));
    ASSERT_EQ(info.ips.size(), 1u);
    EXPECT_STREQ(info.ips[0].uri, "198.51.100.7");
    EXPECT_EQ(info.ips[0].reputation, 12);
}

TEST(CdbParserTest, FileRecord) {
    // These are the JSON keys, in the same order as the fields listed in got below. A field added
    // to one list must be added at the same place in the other, because they are compared by
    // index.
    const std::vector<std::string> texts = {"content_type",
                                            "link",
                                            "domain",
                                            "url",
                                            "quelo_detection",
                                            "quelo_timestamp",
                                            "md5",
                                            "app_type",
                                            "language",
                                            "mfg_name",
                                            "os_version",
                                            "os_name",
                                            "product_name",
                                            "product_version",
                                            "sha1",
                                            "file_type"};
    // Each key gets its own name plus "-v" as its value, for example "md5":"md5-v", so two swapped
    // fields can't pass. Each pair ends with a comma, which lets the remaining members follow
    // directly.
    std::string text = "{";
    for (const std::string& name : texts) text += "\"" + name + "\":\"" + name + "-v\",";
    text += R"("reserved":"not read","reputation":258,"file_size":"123456789012",)"
            R"("quelo_file_size":5000000000.7,"quelo_detection_date":1.6e9,)"
            R"("quelo_last_seen_date":-3e10,"quelo_pc_count":12,"crc32":"1A2b",)"
            R"("is_external":true,"ips":[{"uri":"192.0.2.1","reputation":1}]})";
    auto json = Json(text);
    Orvex::CdbFileInfo info;
    ASSERT_TRUE(CdbQuery::ParseFileInfo(json.get(), info));
    EXPECT_EQ(info.type, Orvex::CdbFileType);
    const std::vector<std::string> got = {info.content_type,
                                          info.link,
                                          info.domain,
                                          info.url,
                                          info.quelo_detection,
                                          info.quelo_timestamp,
                                          info.md5,
                                          info.app_type,
                                          info.language,
                                          info.mfg_name,
                                          info.os_version,
                                          info.os_name,
                                          info.product_name,
                                          info.product_version,
                                          info.sha1,
                                          info.file_type};
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i], texts[i] + "-v");
    // "reserved" is in the JSON as a proper text, yet the parser leaves the field empty.
    EXPECT_EQ(info.reserved, "");
    // The 8-bit wrap again: 258 - 256 = 2.
    EXPECT_EQ(info.reputation, 2);
    // The two sizes arrive differently: this one as decimal text, the other as a JSON number that
    // loses its fraction. Both values exceed 32 bits, so a narrower step on the way would show.
    EXPECT_EQ(info.file_size, 123456789012ull);
    EXPECT_EQ(info.quelo_file_size, 5000000000ull);
    EXPECT_EQ(info.quelo_detection_date, 1600000000);
    // -3e10 lies below the signed 32-bit range and is held to its lower end, while the 1.6e9 above
    // fits unchanged.
    EXPECT_EQ(info.quelo_last_seen_date, INT32_MIN);
    EXPECT_EQ(info.quelo_pc_count, 12);
    // The checksum is hexadecimal text in either case: 1A2b is 4096 + 2560 + 32 + 11 = 6699.
    EXPECT_EQ(info.crc32, 6699u);
    EXPECT_TRUE(info.is_external);
    ASSERT_EQ(info.ips.size(), 1u);
    EXPECT_STREQ(info.ips[0].uri, "192.0.2.1");
}

// Shows which absent or badly typed members keep the earlier value and which reset it. The file
// size and the checksum keep their presets 5 and 9, while the second size falls back to 0 and the
// flag to false.
TEST(CdbParserTest, FileNumbersAndFlags) {
    const struct {
        const char* name;
        std::string json;
        // Only text is read here, so the number 12 leaves the preset 5. Text is read up to the
        // first character that is no digit, which makes "42 bytes" 42 and "abc" 0; "-5" gives 0
        // and a value too large gives UINT64_MAX.
        uint64_t fileSize;
        // Taken from a JSON number and held to the range: -5 becomes 0 and 1e30 becomes
        // UINT64_MAX. The preset of 6 appears in no row, since a missing member writes 0.
        uint64_t queloSize;
        // A "0x" prefix is accepted. Nine hexadecimal digits are held to 4294967295 instead of
        // losing the top one, "-1" becomes 0, and a JSON number is ignored so that the 9 stays.
        uint32_t crc;
        bool external;
    } cases[] = {
        {"size a number", R"({"file_size":12})", 5, 0, 9, false},
        {"size no digits", R"({"file_size":"abc"})", 0, 0, 9, false},
        {"size negative", R"({"file_size":"-5"})", 0, 0, 9, false},
        {"size huge", R"({"file_size":"99999999999999999999999"})", UINT64_MAX, 0, 9, false},
        {"size with a tail", R"({"file_size":"42 bytes"})", 42, 0, 9, false},
        {"quelo negative", R"({"quelo_file_size":-5})", 5, 0, 9, false},
        {"quelo huge", R"({"quelo_file_size":1e30})", 5, UINT64_MAX, 9, false},
        {"crc a number", R"({"crc32":10})", 5, 0, 9, false},
        {"crc prefixed", R"({"crc32":"0xFFFFFFFF"})", 5, 0, 4294967295u, false},
        {"crc too wide", R"({"crc32":"1FFFFFFFF"})", 5, 0, 4294967295u, false},
        {"crc negative", R"({"crc32":"-1"})", 5, 0, 0, false},
        {"external a number", R"({"is_external":1})", 5, 0, 9, false},
    };
    for (const auto& c : cases) {
        Orvex::CdbFileInfo info;
        info.file_size = 5;
        info.quelo_file_size = 6;
        info.crc32 = 9;
        // Starts as true although each row expects false, so the parser itself has to clear the
        // flag when the member is missing or, as in the last row, is the number 1.
        info.is_external = true;
        auto json = Json(c.json);
        ASSERT_TRUE(CdbQuery::ParseFileInfo(json.get(), info)) << c.name;
        EXPECT_EQ(info.file_size, c.fileSize) << c.name;
        EXPECT_EQ(info.quelo_file_size, c.queloSize) << c.name;
        EXPECT_EQ(info.crc32, c.crc) << c.name;
        EXPECT_EQ(info.is_external, c.external) << c.name;
    }
}

}  // namespace
}  // namespace OrvexTest
