// App replies a faulty or hostile service might send: members of the wrong JSON type, numbers
// beyond every range, very long texts and odd shapes of "results". None may crash, hang or leak;
// each record settles with a sound status and the callback comes once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mobile/MobileLookupFixture.h"

namespace OrvexTest {
namespace {

// The items go in as raw JSON, unquoted and unchecked, which lets a case pass 5, null or an array
// as an element. A comma comes before each item but the first; an empty vector gives "results":[].
std::string Results(const std::vector<std::string>& items) {
    std::string text = "{\"status\":200,\"results\":[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]}";
}

// Members are pasted between the braces as they stand, and outer goes in front of "queries", so an
// outer that isn't empty has to end with its own comma.
std::string GetInfo(const std::string& members, const std::string& outer = "") {
    return "{" + outer + "\"queries\":{\"getinfo\":{" + members + "}}}";
}

using MobileHostileReplyTest = MobileServiceTest;

TEST_P(MobileHostileReplyTest, OddRepliesLeaveSoundRecords) {
    const std::string id = "\"packagename\":\"com.h\"";
    // 1 << 20 is 1,048,576 characters. The case below uses the text three times, so one item
    // carries about 3 MiB while Config() gives each app cache 1 MiB; the record must still be
    // answered.
    const std::string longText(1 << 20, 'L');
    struct Case {
        const char* name;
        std::string reply;
        // 1 is an answered record, 0 one left open by an accepted reply, 7 a failed one.
        int32_t status;
    };
    // Cases that expect 1 keep a proper packagename, since the record is matched by it. Damage
    // inside "results" leaves the record at 0; a root that isn't an object or a status that isn't
    // a number fails the whole reply with 7.
    const Case cases[] = {
        {"members of every wrong type",
         Results({GetInfo(id + ",\"appid\":7,\"appname\":[1],\"reputation\":{},\"size\":\"big\","
                               "\"ratingscount\":true,\"customerrating\":null,\"price\":[],"
                               "\"categories\":\"Games\",\"remarks\":[\"r\"],"
                               "\"googleplaydata\":[\"x\"],\"detectioninfo\":\"spy\","
                               "\"requestedpermissions\":[\"p\"],\"app\":5")}),
         1},
        {"numbers beyond every range",
         Results({GetInfo(id + ",\"size\":1e400,\"ratingscount\":-1e400,\"customerrating\":1e300,"
                               "\"price\":-1e300,\"googleplaydata\":{\"rating\":1e300,"
                               "\"ratingscount\":1e300}")}),
         1},
        {"a megabyte of text everywhere",
         Results({GetInfo(id + ",\"appname\":\"" + longText + "\",\"app\":\"" + longText +
                          ",android\",\"categories\":{\"a\":\"" + longText + "\"}")}),
         1},
        {"results an object", "{\"status\":200,\"results\":{\"a\":" + GetInfo(id) + "}}", 0},
        {"results a text", "{\"status\":200,\"results\":\"x\"}", 0},
        {"elements of other kinds", Results({"5", "null", "[" + GetInfo(id) + "]"}), 0},
        {"queries an array", Results({"{\"queries\":[{\"getinfo\":{" + id + "}}]}"}), 0},
        {"getinfo a text", Results({"{\"queries\":{\"getinfo\":\"com.h\"}}"}), 0},
        {"a root that is an array", "[{\"status\":200}]", 7},
        {"status a text", "{\"status\":\"200\",\"results\":[" + GetInfo(id) + "]}", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls are looked up by the address of the records, which a later case's vector may get
        // again, so each case starts with an empty log.
        CallbackLog::Instance().Clear();
        ReplyWith(c.reply);
        LookupModeRun run(GetParam(), Config());
        auto records = AppRecords({"com.h"});
        run.Lookup(&LookupAndroid, records.data(), 1);
        run.Stop();
        EXPECT_EQ(records[0].status, c.status);
        if (c.status == Orvex::StatusCloud) {
            EXPECT_EQ(records[0].id, "com.h");
            // A failed ASSERT leaves the test body, so the cases after it don't run in that mode.
            ASSERT_NE(records[0].androiddata, nullptr);
        }
        ExpectOneCallback(records.data());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MobileHostileReplyTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
