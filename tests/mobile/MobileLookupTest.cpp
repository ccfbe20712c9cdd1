// GetMobileAppInfo end to end against the fake service in every mode: the requests as sent, the
// answers of both platforms, matching by id and by alternate key, the app caches with their
// alternate-key index, and every failure, each with exactly one callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mobile/MobileLookupFixture.h"
#include "tests/support/JsonText.h"
#include "tests/support/LookupChecks.h"

namespace OrvexTest {
namespace {

using Orvex::MobileCacheProbe;

// The app text is quoted here, while getinfo must already be a JSON value. The app member is the
// echo of what was asked, in the form "com.a,android".
std::string Item(const std::string& app, const std::string& getinfo) {
    return "{\"app\":" + Quoted(app) + ",\"queries\":{\"getinfo\":" + getinfo + "}}";
}

std::string Results(const std::vector<std::string>& items) {
    return ResultsReply(items);
}

using MobileLookupTest = MobileServiceTest;

// The fake service finds its answers by the exact text sent, id and platform word joined by a
// comma, so a change to that form would leave both records unanswered.
TEST_P(MobileLookupTest, AndroidAnswersWithTheRequestAsSent) {
    m_apps.Answer("com.a,android", FakeMobileService::Android("com.a", "a"));
    m_apps.Answer("com.b,android", FakeMobileService::Android("com.b", "b"));
    LookupModeRun run(GetParam(), Config());
    auto records = AppRecords({"com.a", "com.b"});
    records[0].requestid = 42;
    records[1].reserved = "host's";
    // The result is dropped on purpose: taking the counters here keeps earlier counts out of the
    // figures checked at the end.
    LookupCounters::Take();
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), records.size()));
    run.Stop();

    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    const MobileAppInfo& a = records[0];
    EXPECT_EQ(a.id, "com.a");
    EXPECT_EQ(a.packagename, "com.a");
    EXPECT_EQ(a.appname, "appname:a");
    EXPECT_EQ(a.reputation, "reputation:a");
    EXPECT_EQ(a.reputationtype, "reputationtype:a");
    EXPECT_EQ(a.size, 123456);
    EXPECT_EQ(a.ratingscount, 42);
    // FLOAT_EQ allows for rounding, which a value like 0.99 needs because it has no exact binary
    // form.
    EXPECT_FLOAT_EQ(a.customerrating, 4.5f);
    EXPECT_FLOAT_EQ(a.price, 0.99f);
    EXPECT_EQ(a.categories, (std::vector<std::string>{"Games", "Puzzle"}));
    EXPECT_EQ(a.remarks, (std::vector<std::string>{"remark:a"}));
    // The echo of this item is a package name, not an alternate key, so both altkey and
    // androiddata->key stay empty.
    EXPECT_EQ(a.altkey, "");
    ASSERT_NE(a.androiddata, nullptr);
    EXPECT_EQ(a.androiddata->key, "");
    EXPECT_EQ(a.androiddata->googleplaydata.title, "title:a");
    EXPECT_EQ(a.androiddata->googleplaydata.applicationtype, "applicationtype:a");
    EXPECT_EQ(a.androiddata->googleplaydata.downloadcounttext, "downloadcounttext:a");
    EXPECT_FLOAT_EQ(a.androiddata->googleplaydata.rating, 3.25f);
    EXPECT_EQ(a.androiddata->googleplaydata.ratingscount, 7);
    EXPECT_EQ(a.androiddata->detectioninfo.spyname, "spyname:a");
    EXPECT_EQ(a.androiddata->detectioninfo.spycategory, "spycategory:a");
    EXPECT_EQ(
        a.androiddata->requestedpermissions,
        (std::vector<std::string>{"android.permission.INTERNET", "android.permission.CAMERA"}));
    // Every answered record carries the first record's request id.
    EXPECT_EQ(records[0].requestid, 42u);
    EXPECT_EQ(records[1].requestid, 42u);
    EXPECT_EQ(records[1].appname, "appname:b");
    // The host's own text travels with the record it was in: the answer's is empty.
    EXPECT_EQ(records[1].reserved, "");

    auto requests = AppRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is compared as one text, so the order of the members and the absence of spaces are
    // fixed too. Reordering them in the request writer breaks this check even though the JSON
    // would mean the same.
    EXPECT_EQ(requests[0].body,
              "{\"apps\":[\"com.a,android\",\"com.b,android\"],\"queries\":[\"getinfo\"],"
              "\"requestid\":42,\"oemid\":\"oem-secret\",\"deviceid\":\"device-secret\","
              "\"uid\":\"uid-secret\"}");
    LookupCounters counters = LookupCounters::Take();
    // The cloud and app counters count records, the net counter counts requests: two records sent
    // together give 2, 2 and 1.
    EXPECT_EQ(counters[LookupCounters::kCloud], 2);
    EXPECT_EQ(counters[LookupCounters::kMobileApp], 2);
    EXPECT_EQ(counters[LookupCounters::kNet], 1);
    ExpectOneCallback(records.data());
}

// The same call as for Android with the platform flag false: the id is sent with ",ios", and the
// answer has no Android block at all, where an Android answer would have at least an empty one.
TEST_P(MobileLookupTest, IosAnswersCarryNoAndroidData) {
    m_apps.Answer("12345,ios", FakeMobileService::Ios("12345", "i"));
    LookupModeRun run(GetParam(), Config());
    auto records = AppRecords({"12345"});
    EXPECT_TRUE(run.Lookup(&LookupIos, records.data(), records.size()));
    run.Stop();
    ASSERT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_EQ(records[0].androiddata, nullptr);
    EXPECT_EQ(records[0].id, "12345");
    EXPECT_EQ(records[0].appname, "appname:i");
    EXPECT_EQ(records[0].lastreleasedate, "lastreleasedate:i");
    EXPECT_EQ(records[0].maturityrating, "maturityrating:i");
    EXPECT_EQ(records[0].timestamp, "timestamp:i");
    EXPECT_EQ(records[0].size, -5);  // a negative size stays negative
    EXPECT_EQ(records[0].categories, (std::vector<std::string>{"Music"}));
    auto requests = AppRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(SentApps(requests[0]), (std::vector<std::string>{"12345,ios"}));
    // No record set a request id, so the member is left out of the request instead of being sent
    // as 0.
    EXPECT_EQ(requests[0].Member("requestid"), nullptr);
    ExpectOneCallback(records.data());
}

// No answers are set up here, so the records stay pending and the test looks just at the text
// sent. The alternate key is used for Android alone, and there just when the id is empty.
TEST_P(MobileLookupTest, RequestTexts) {
    struct Case {
        const char* name;
        bool android;
        std::string id;
        std::string altkey;
        std::string sent;
    };
    // 300 characters and the 8 of ",android" make 308. The cut to 255 falls on the joined text, so
    // the platform word is lost and 255 letters remain.
    const std::string longId(300, 'p');
    const Case cases[] = {
        {"an id", true, "com.example.one", "", "com.example.one,android"},
        {"an id beside an alternate key", true, "com.x", "a1b2", "com.x,android"},
        {"an alternate key in place of an empty id", true, "", "xyz", "xyz,android"},
        {"both empty", true, "", "", ",android"},
        {"300 characters cut to 255", true, longId, "", (longId + ",android").substr(0, 255)},
        {"iOS", false, "987654", "", "987654,ios"},
        {"iOS ignores the alternate key", false, "", "a1b2", ",ios"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupModeRun run(GetParam(), Config());
        auto records = AppRecords({c.id});
        records[0].altkey = c.altkey;
        EXPECT_TRUE(run.Lookup(c.android ? &LookupAndroid : &LookupIos, records.data(), 1));
        run.Stop();
        EXPECT_EQ(records[0].status, Orvex::StatusPending);  // not answered
        auto requests = AppRequests();
        ASSERT_FALSE(requests.empty());
        // The service belongs to the whole test and gathers the requests of all cases, so the last
        // one is the request of this case.
        EXPECT_EQ(SentApps(requests.back()), (std::vector<std::string>{c.sent}));
        ExpectOneCallback(records.data());
    }
}

// What a record reads from items shaped in different ways; the record asks for "com.m".
TEST_P(MobileLookupTest, ReaderPrecedenceAndLists) {
    // A value is looked for from getinfo outwards through "queries" and the item to the root of
    // the reply. For a text, the nearest level that has the member decides, whatever its type:
    // "appname":5 in getinfo gives "" although the item says "item". For a number, a level with
    // another type is passed over: "price":"9" in getinfo gives way to 2.5 in the item.
    struct Case {
        const char* name;
        std::string reply;
        int32_t status;
        std::string appname;
        float price;
        std::vector<std::string> categories;
        // 64 bits wide because the reply may hold sizes such as 3000000000, above the largest
        // 32-bit signed value, 2147483647.
        int64_t size;
    };
    // Each item meant for the record needs this member, since without a matching package name the
    // record would stay at 0 and its fields would prove nothing.
    const std::string id = "\"packagename\":\"com.m\"";
    // Items without getinfo must be stepped over without ending the walk and without shifting the
    // ones after them. The item for com.other placed before com.m fills every field that the
    // second leaves out, so a value kept from one item to the next would show up in the record.
    const Case cases[] = {
        {"a text missing from getinfo is found in the item",
         Results({"{\"appname\":\"item\",\"queries\":{\"getinfo\":{" + id + "}}}"}),
         1,
         "item",
         0,
         {},
         0},
        {"a text level decides even with a number",
         Results({"{\"appname\":\"item\",\"queries\":{\"getinfo\":{" + id + ",\"appname\":5}}}"}),
         1,
         "",
         0,
         {},
         0},
        {"a number passes over a text to an outer level",
         Results({"{\"price\":2.5,\"queries\":{\"getinfo\":{" + id + ",\"price\":\"9\"}}}"}),
         1,
         "",
         2.5f,
         {},
         0},
        {"queries and the root are levels too",
         "{\"status\":200,\"price\":1.25,\"results\":[{\"queries\":{\"appname\":\"q\","
         "\"getinfo\":{" +
             id + "}}}]}",
         1,
         "q",
         1.25f,
         {},
         0},
        {"categories as an array give none",
         Results({"{\"queries\":{\"getinfo\":{" + id + ",\"categories\":[\"Games\"]}}}"}),
         1,
         "",
         0,
         {},
         0},
        {"categories as an object give its texts",
         Results({"{\"queries\":{\"getinfo\":{" + id +
                  ",\"categories\":{\"a\":\"Games\",\"b\":7,\"c\":\"Puzzle\"}}}}"}),
         1,
         "",
         0,
         {"Games", "Puzzle"},
         0},
        {"a size beyond 32 bits keeps its value",
         Results({"{\"queries\":{\"getinfo\":{" + id + ",\"size\":3000000000}}}"}),
         1,
         "",
         0,
         {},
         3000000000LL},
        {"a first item without getinfo is skipped",
         Results({"{\"queries\":{}}",
                  "{\"queries\":{\"getinfo\":{" + id + ",\"appname\":\"second\"}}}"}),
         1,
         "second",
         0,
         {},
         0},
        {"items 1 and 2 without getinfo are skipped",
         Results({"{\"queries\":{}}", "{" + id + "}", "{\"queries\":{\"getinfo\":{" + id + "}}}"}),
         1,
         "",
         0,
         {},
         0},
        {"an item between two others without getinfo is skipped",
         Results({"{\"queries\":{\"getinfo\":{\"packagename\":\"com.other\"}}}",
                  "{\"queries\":{\"info\":{}}}",
                  "{\"queries\":{\"getinfo\":{" + id + ",\"appname\":\"third\"}}}"}),
         1,
         "third",
         0,
         {},
         0},
        {"nothing of the item before is carried over",
         Results({"{\"queries\":{\"getinfo\":{\"packagename\":\"com.other\",\"appname\":"
                  "\"other\",\"price\":3,\"categories\":{\"a\":\"Games\"},\"size\":7}}}",
                  "{\"queries\":{\"getinfo\":{" + id + "}}}"}),
         1,
         "",
         0,
         {},
         0},
        {"results missing", "{\"status\":200}", 0, "", 0, {}, 0},
        {"results empty", Results({}), 0, "", 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyWith(c.reply);
        // A new run for each case matters: the cases ask for the same com.m, and an answer cached
        // by an earlier one would give status 2 with old fields instead of 1.
        LookupModeRun run(GetParam(), Config());
        auto records = AppRecords({"com.m"});
        EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), 1));
        run.Stop();
        EXPECT_EQ(records[0].status, c.status);
        EXPECT_EQ(records[0].appname, c.appname);
        EXPECT_FLOAT_EQ(records[0].price, c.price);
        EXPECT_EQ(records[0].categories, c.categories);
        EXPECT_EQ(records[0].size, c.size);
        ExpectOneCallback(records.data());
    }
}

// An empty package name counts as missing. The app id then fills both id and packagename, and it
// is also what the record is matched by.
TEST_P(MobileLookupTest, AppIdStandsInForAnEmptyPackageName) {
    ReplyWith(Results({"{\"queries\":{\"getinfo\":{\"packagename\":\"\",\"appid\":\"12345\"}}}"}));
    LookupModeRun run(GetParam(), Config());
    auto records = AppRecords({"12345"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), 1));
    run.Stop();
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_EQ(records[0].id, "12345");
    EXPECT_EQ(records[0].packagename, "12345");
    // Android answers always carry their block, empty when the reply has none.
    ASSERT_NE(records[0].androiddata, nullptr);
    EXPECT_EQ(records[0].androiddata->googleplaydata.title, "");
    EXPECT_TRUE(records[0].androiddata->requestedpermissions.empty());
}

// The alternate key is the part of the echo up to the next comma, once leading commas are skipped,
// unless that part is a package name.
TEST_P(MobileLookupTest, TheAppEchoNamesTheAlternateKey) {
    struct Case {
        const char* name;
        bool android;
        std::string echo;  // empty: no "app" member
        std::string altkey;
    };
    // ",,ab12cd,android" loses two commas and yields "ab12cd"; ",android" loses one, so the
    // platform word itself becomes the key. "com.example.one" gives none although the item's
    // package is com.e, so the choice doesn't rest on comparing the two names.
    const Case cases[] = {
        {"an alternate key", true, "ab12cd,android", "ab12cd"},
        {"leading commas skipped", true, ",,ab12cd,android", "ab12cd"},
        {"a package name", true, "com.example.one,android", ""},
        {"no echo", true, "", ""},
        {"leading commas skipped up to the platform word", true, ",android", "android"},
        {"iOS never reads it", false, "ab12cd,ios", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty echo leaves the member out altogether, which is a different reply from one with
        // "app":"".
        const std::string echo = c.echo.empty() ? "" : "\"app\":" + Quoted(c.echo) + ",";
        ReplyWith(Results({"{" + echo + "\"queries\":{\"getinfo\":{\"packagename\":\"com.e\"}}}"}));
        LookupModeRun run(GetParam(), Config());
        auto records = AppRecords({"com.e"});
        // The answer must replace this text, even by an empty one. It has no part in the request,
        // because the record has an id.
        records[0].altkey = "host's key";
        EXPECT_TRUE(run.Lookup(c.android ? &LookupAndroid : &LookupIos, records.data(), 1));
        run.Stop();
        ASSERT_EQ(records[0].status, Orvex::StatusCloud);
        EXPECT_EQ(records[0].altkey, c.altkey);
        if (c.android) {
            // Checked with ASSERT because the next line reads through the pointer.
            ASSERT_NE(records[0].androiddata, nullptr);
            EXPECT_EQ(records[0].androiddata->key, c.altkey);
        } else {
            EXPECT_EQ(records[0].androiddata, nullptr);
        }
    }
}

TEST_P(MobileLookupTest, ItemsInAnotherOrderAnswerTheirOwnRecords) {
    m_apps.Answer("com.a,android", FakeMobileService::Android("com.a", "a"));
    m_apps.Answer("com.b,android", FakeMobileService::Android("com.b", "b"));
    // The reply puts com.b first while the records ask for com.a first. Pairing items and records
    // by position would swap the two app names.
    ReplyWith(Results({Item("com.b,android", FakeMobileService::Android("com.b", "b")),
                       Item("com.a,android", FakeMobileService::Android("com.a", "a"))}));
    LookupModeRun run(GetParam(), Config());
    auto records = AppRecords({"com.a", "com.b"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(records[0].appname, "appname:a");
    EXPECT_EQ(records[1].appname, "appname:b");
    ExpectOneCallback(records.data());
}

// A batch of many Android apps, half asked by package name and half by alternate key, each
// twice, answered in another order: each item goes to every record still open that asks its
// package name or, on Android, its echoed alternate key; names compare byte for byte, so an
// item naming a package in another case answers nothing.
TEST_P(MobileLookupTest, ManyItemsInAnotherOrderAnswerEveryRecordOfTheirApp) {
    // Gives 2000 records and 1001 items: one for each app and one more in another case.
    constexpr size_t kApps = 1000;
    const auto name = [](size_t j) { return "com.app.a" + std::to_string(j); };
    const auto key = [](size_t j) { return "alt" + std::to_string(j); };
    const auto item = [](const std::string& package, const std::string& echo,
                         const std::string& appname) {
        return "{\"app\":" + Quoted(echo) +
               ",\"queries\":{\"getinfo\":{\"packagename\":" + Quoted(package) +
               ",\"appname\":" + Quoted(appname) + "}}}";
    };
    // This item comes first, so a comparison that ignored case would give "other case" to records
    // 0 and 1000, which must read "n0".
    std::vector<std::string> items{item("COM.APP.A0", "COM.APP.A0,android", "other case")};
    // The test j-- > 0 compares before it counts down, so the body sees 999 to 0 and the unsigned
    // counter ends the loop without an extra pass.
    for (size_t j = kApps; j-- > 0;) {
        // Odd apps can be matched by the echo alone. For j = 3 the item names package com.real.a3,
        // which no record asks for, and echoes "alt3,android", which records 3 and 1003 ask for.
        const bool byKey = j % 2 == 1;
        items.push_back(item(byKey ? "com.real.a" + std::to_string(j) : name(j),
                             (byKey ? key(j) : name(j)) + ",android", "n" + std::to_string(j)));
    }
    ReplyWith(ResultsReply(items));
    LookupModeRun run(GetParam(), Config());
    std::vector<MobileAppInfo> records(2 * kApps);
    for (size_t i = 0; i < records.size(); ++i) {
        // Each app is asked for twice, 1000 records apart: records 4 and 1004 both have j = 4 and
        // ask for com.app.a4.
        const size_t j = i % kApps;
        if (j % 2 == 1) {
            records[i].altkey = key(j);
        } else {
            records[i].id = name(j);
        }
    }
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), records.size()));
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // ASSERT stops at the first unanswered record, which keeps one fault in matching from
        // printing up to 2000 failures.
        ASSERT_EQ(records[i].status, Orvex::StatusCloud);
        EXPECT_EQ(records[i].appname, "n" + std::to_string(i % kApps));
    }
    // The callback belongs to the batch, not to a record: 2000 records, one call.
    ExpectOneCallback(records.data());
}

// One answer fills two caches: the Android cache under the package name, and the index that leads
// from the alternate key to it. All lookups share one run because the caches have to live from one
// to the next.
TEST_P(MobileLookupTest, AnAppAskedByItsAlternateKeyIsFoundBothWaysAfterwards) {
    ReplyWith(Results({Item("a1b2,android", FakeMobileService::Android("com.real", "r"))}));
    LookupModeRun run(GetParam(), Config());
    auto first = AppRecords({""});
    first[0].altkey = "a1b2";
    EXPECT_TRUE(run.Lookup(&LookupAndroid, first.data(), 1));
    ASSERT_EQ(first[0].status, Orvex::StatusCloud);
    // The record asked with an empty id and gets the package name from the answer, so the host
    // learns which app the key stands for.
    EXPECT_EQ(first[0].id, "com.real");
    EXPECT_EQ(first[0].altkey, "a1b2");
    EXPECT_EQ(SentApps(AppRequests().at(0)), (std::vector<std::string>{"a1b2,android"}));

    auto byId = AppRecords({"com.real"});
    auto byKey = AppRecords({""});
    byKey[0].altkey = "a1b2";
    // A record answered from the cache keeps its own request id; the cached copy must not
    // overwrite it.
    byKey[0].requestid = 9;
    EXPECT_TRUE(run.Lookup(&LookupAndroid, byId.data(), 1));
    EXPECT_TRUE(run.Lookup(&LookupAndroid, byKey.data(), 1));
    EXPECT_EQ(byId[0].status, Orvex::StatusCache);
    EXPECT_EQ(byKey[0].status, Orvex::StatusCache);
    EXPECT_EQ(byKey[0].id, "com.real");
    EXPECT_EQ(byKey[0].requestid, 9u);
    // Still the one request of the first lookup: neither the package name nor the key went to the
    // service again.
    EXPECT_EQ(AppRequests().size(), 1u);

    // Once the Android answer has expired the index does not answer either.
    MobileCacheProbe::ExpireAndroidEntries();
    // The index entry is still there, but it just points to the Android answer. With that expired,
    // the key is asked of the service again, hence status 1 and a second request.
    auto expired = AppRecords({""});
    expired[0].altkey = "a1b2";
    EXPECT_TRUE(run.Lookup(&LookupAndroid, expired.data(), 1));
    run.Stop();
    EXPECT_EQ(expired[0].status, Orvex::StatusCloud);
    EXPECT_EQ(AppRequests().size(), 2u);
}

// The reply is about com.z while com.a was asked. The item is cached before or apart from any
// matching, so the later lookup of com.z finds it without a request.
TEST_P(MobileLookupTest, AnItemNobodyAskedAboutIsCachedAndOtherwiseIgnored) {
    ReplyWith(Results({Item("com.z,android", FakeMobileService::Android("com.z", "z"))}));
    LookupModeRun run(GetParam(), Config());
    auto records = AppRecords({"com.a"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), 1));
    // An accepted reply that doesn't mention the app leaves the record pending; that isn't a
    // failure.
    EXPECT_EQ(records[0].status, Orvex::StatusPending);
    EXPECT_EQ(records[0].appname, "");
    auto later = AppRecords({"com.z"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, later.data(), 1));
    run.Stop();
    EXPECT_EQ(later[0].status, Orvex::StatusCache);
    EXPECT_EQ(later[0].appname, "appname:z");
    EXPECT_EQ(AppRequests().size(), 1u);
}

// The first match must not end the search: one item answers records 0 and 2, and com.b, missing
// from the reply, stays at 0.
TEST_P(MobileLookupTest, EveryRecordAskingForTheSameAppGetsTheAnswer) {
    m_apps.Answer("com.a,android", FakeMobileService::Android("com.a", "a"));
    ReplyWith(Results({Item("com.a,android", FakeMobileService::Android("com.a", "a"))}));
    LookupModeRun run(GetParam(), Config());
    auto records = AppRecords({"com.a", "com.b", "com.a"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(records[2].appname, "appname:a");
    // Compares the pointers, not the contents: both records hold the same block, so a change made
    // through one would be seen in the other.
    EXPECT_EQ(records[0].androiddata, records[2].androiddata);
    // Records that ask for the same app aren't merged; the request names com.a twice, in the order
    // of the records.
    EXPECT_EQ(SentApps(AppRequests().at(0)),
              (std::vector<std::string>{"com.a,android", "com.b,android", "com.a,android"}));
    ExpectOneCallback(records.data());
}

TEST_P(MobileLookupTest, AnItemWithoutIdMatchesNoRecordById) {
    // Neither package name nor app id; the echo names no alternate key.
    ReplyWith(Results({Item("com.x,android", "{\"appname\":\"nameless\"}"),
                       "{\"queries\":{\"getinfo\":{\"appname\":\"no echo\"}}}"}));
    LookupModeRun run(GetParam(), Config());
    // The first record has neither id nor key and the items have no id, so a plain comparison of
    // empty with empty would match them. An empty id must therefore be kept out of the matching.
    auto records = AppRecords({"", ""});
    records[1].altkey = "k1";
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(records[0].appname, "");
    EXPECT_EQ(records[1].appname, "");
    ExpectOneCallback(records.data());
}

TEST_P(MobileLookupTest, CachedAnswersShareTheirAndroidData) {
    m_apps.Answer("com.a,android", FakeMobileService::Android("com.a", "a"));
    m_apps.Answer("777,ios", FakeMobileService::Ios("777", "i"));
    LookupModeRun run(GetParam(), Config());
    auto first = AppRecords({"com.a"});
    auto firstIos = AppRecords({"777"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, first.data(), 1));
    EXPECT_TRUE(run.Lookup(&LookupIos, firstIos.data(), 1));
    ASSERT_EQ(first[0].status, Orvex::StatusCloud);
    ASSERT_EQ(firstIos[0].status, Orvex::StatusCloud);

    auto android = AppRecords({"com.a"});
    auto ios = AppRecords({"777"});
    android[0].requestid = 5;
    // Drops the counts of the two lookups that filled the caches, so that the net counter can be
    // expected to be 0.
    LookupCounters::Take();
    // In event mode the lookup is called directly, without the run in between, to look at the
    // callback count as soon as the call returns.
    if (GetParam() == LookupMode::Event) {
        // Answered from the caches: the callback comes before the call returns.
        EXPECT_TRUE(LookupAndroid(android.data(), 1, &RecordCallback<MobileAppInfo>));
        EXPECT_EQ(CallbackLog::Instance().Calls(android.data()), 1);
        EXPECT_TRUE(LookupIos(ios.data(), 1, &RecordCallback<MobileAppInfo>));
    } else {
        EXPECT_TRUE(run.Lookup(&LookupAndroid, android.data(), 1));
        EXPECT_TRUE(run.Lookup(&LookupIos, ios.data(), 1));
    }
    run.Stop();
    EXPECT_EQ(android[0].status, Orvex::StatusCache);
    EXPECT_EQ(android[0].requestid, 5u);
    EXPECT_EQ(android[0].appname, "appname:a");
    // One block, shared by the first answer, the cached copy and this record.
    EXPECT_EQ(android[0].androiddata, first[0].androiddata);
    EXPECT_EQ(ios[0].status, Orvex::StatusCache);
    EXPECT_EQ(ios[0].appname, "appname:i");
    // Both requests come from filling the caches, one for each platform.
    EXPECT_EQ(AppRequests().size(), 2u);
    LookupCounters counters = LookupCounters::Take();
    EXPECT_EQ(counters[LookupCounters::kCache], 2);
    EXPECT_EQ(counters[LookupCounters::kNet], 0);
    ExpectOneCallback(android.data());
}

// Two request ids are in play and must not be confused: the service is sent that of the first
// record the cache couldn't answer, while answered records get that of the first record in the
// array.
TEST_P(MobileLookupTest, TheRequestCarriesTheFirstMissedRequestIdAndAnswersTheFirstRecords) {
    m_apps.Answer("com.a,android", FakeMobileService::Android("com.a", "a"));
    m_apps.Answer("com.b,android", FakeMobileService::Android("com.b", "b"));
    LookupModeRun run(GetParam(), Config());
    auto warm = AppRecords({"com.a"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, warm.data(), 1));
    ASSERT_EQ(warm[0].status, Orvex::StatusCloud);

    auto records = AppRecords({"com.a", "com.b"});
    records[0].requestid = 5;
    records[1].requestid = 9;
    EXPECT_TRUE(run.Lookup(&LookupAndroid, records.data(), records.size()));
    run.Stop();
    // Record 0 comes from the cache and keeps status 2; just com.b goes to the service and gets 1.
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(records[0].requestid, 5u);
    // Record 1 asked with 9, and 9 is what the request carries, yet the answer writes the 5 of
    // record 0 into it.
    EXPECT_EQ(records[1].requestid, 5u);
    auto requests = AppRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(SentApps(requests[1]), (std::vector<std::string>{"com.b,android"}));
    const cJSON* sent = requests[1].Member("requestid");
    // cJSON_IsNumber is false for a null pointer too, so this also guards the read below when the
    // member is missing.
    ASSERT_TRUE(cJSON_IsNumber(sent));
    EXPECT_EQ(sent->valuedouble, 9.0);
    ExpectOneCallback(records.data());
}

TEST_P(MobileLookupTest, WithoutAndroidCacheAndroidLookupsSearchTheIosCache) {
    m_apps.Answer("com.shared,ios", FakeMobileService::Ios("com.shared", "i"));
    m_apps.Answer("com.only,android", FakeMobileService::Android("com.only", "a"));
    Orvex::ConfigData data = Config();
    // A size of 0 means no Android cache. Lookups for Android then go to the iOS cache under the
    // same id, while Android answers aren't stored there.
    data.AndroidCacheSizeMBytes = 0;
    data.IosCacheSizeMBytes = 8;
    LookupModeRun run(GetParam(), data);
    auto ios = AppRecords({"com.shared"});
    EXPECT_TRUE(run.Lookup(&LookupIos, ios.data(), 1));
    auto android = AppRecords({"com.shared"});
    EXPECT_TRUE(run.Lookup(&LookupAndroid, android.data(), 1));
    EXPECT_EQ(android[0].status, Orvex::StatusCache);
    // The Android lookup gets the iOS answer, as the app name shows: the cached entry doesn't tell
    // which platform asked.
    EXPECT_EQ(android[0].appname, "appname:i");
    // Android answers are not kept.
    for (int i = 0; i < 2; ++i) {
        auto only = AppRecords({"com.only"});
        EXPECT_TRUE(run.Lookup(&LookupAndroid, only.data(), 1));
        EXPECT_EQ(only[0].status, Orvex::StatusCloud) << i;
    }
    run.Stop();
    // One request for the iOS lookup and two for com.only. The Android lookup of com.shared made
    // none.
    EXPECT_EQ(AppRequests().size(), 3u);
}

// A failed request may change just the records that were waiting for it; one already answered from
// the cache keeps its answer.
TEST_P(MobileLookupTest, FailuresFailThePendingRecordsOnly) {
    struct Case {
        const char* name;
        bool refused;
        std::string reply;
    };
    const Case cases[] = {
        {"status 500", false, "{\"status\":500,\"results\":[]}"},
        {"not JSON", false, "{\"status\":200,\"results\":["},
        {"refused connection", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog::Instance().Clear();
        Orvex::ConfigData data = Config();
        // The refused case points the library at a local port where nobody listens, so no request
        // can reach the fake service.
        if (c.refused) {
            data.OrvexServer = "127.0.0.1";
            data.OrvexPort = ClosedPort();
        }
        LookupModeRun run(GetParam(), data);
        if (!c.refused) {
            // A good reply first puts com.c in the cache; the reply under test replaces it before
            // the lookup that counts.
            ReplyWith(Results({Item("com.c,android", FakeMobileService::Android("com.c", "c"))}));
            auto warm = AppRecords({"com.c"});
            run.Lookup(&LookupAndroid, warm.data(), 1);
            ASSERT_EQ(warm[0].status, Orvex::StatusCloud);
            ReplyWith(c.reply);
        }
        auto records = AppRecords({"com.a", "com.c"});
        records[0].status = Orvex::StatusCloud;  // used before: starts over
        bool result = run.Lookup(&LookupAndroid, records.data(), records.size());
        run.Stop();
        // Without a connection com.c could not be cached beforehand, so it fails along with com.a:
        // 7 and 7. In the other cases it reads 2 beside the 7.
        const int32_t cached = c.refused ? Orvex::StatusFailed : Orvex::StatusCache;
        EXPECT_EQ(Statuses(records), (std::vector<int32_t>{7, cached}));
        // The return value tells that the lookup was carried out, not that it succeeded; a host
        // has to read the status of each record.
        EXPECT_TRUE(result) << "made: the records tell the failure";
        ExpectOneCallback(records.data());
    }
}

// With one closed connection the request is sent again and the record is answered as usual. The
// service sees two requests, the one it dropped and its repeat.
TEST_P(MobileLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_apps.Answer("com.a,android", FakeMobileService::Android("com.a", "a"));
    auto records = AppRecords({"com.a"});
    LookupThroughClosedConnections(m_service, GetParam(), Config(), 1, &LookupAndroid, records);
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    EXPECT_EQ(AppRequests().size(), 2u);
}

// Differs from the test above in the count of 2: the repeat is closed as well, and the lookup then
// fails the record instead of trying on.
TEST_P(MobileLookupTest, SecondCloseAfterTheRestartFails) {
    m_apps.Answer("com.a,android", FakeMobileService::Android("com.a", "a"));
    auto records = AppRecords({"com.a"});
    LookupThroughClosedConnections(m_service, GetParam(), Config(), 2, &LookupAndroid, records);
    EXPECT_EQ(records[0].status, Orvex::StatusFailed);
}

TEST_P(MobileLookupTest, ArgumentChecksTouchNothing) {
    auto records = AppRecords({"com.a"});
    Orvex::ConfigData off = Config();
    off.EnableMobile = 0;
    // Both platforms go through the same checks, with a working configuration and with one where
    // app lookups are switched off. The records are shared, so the iOS round starts with whatever
    // the Android round left, and the id must survive both.
    ExpectRefusedArguments(m_service, GetParam(), Config(), off, &LookupAndroid, records);
    ExpectRefusedArguments(m_service, GetParam(), Config(), off, &LookupIos, records);
    EXPECT_EQ(records[0].id, "com.a");
}

// The mode reaches the tests through GetParam(), which picks how the lookup is run and how many
// callbacks are expected: none for Sync, one for Threaded and Event.
INSTANTIATE_TEST_SUITE_P(Modes, MobileLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
