// GetMd5FileInfo end to end against the fake service in every mode: the request as sent, the
// digests refused before anything is sent, the reading of the reply's levels, the file cache and
// every failure, each with exactly one callback.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/file/FileLookupFixture.h"
#include "tests/support/JsonText.h"
#include "tests/support/LookupChecks.h"

namespace OrvexTest {
namespace {

using Orvex::GetMd5FileInfo;
using Orvex::Md5FileInformation;

// The service and the records are compared in lower case, so these stay lower-cased. A test that
// needs the other case derives it with Upper. kDigestC stands for a digest that no record asks
// about.
constexpr const char* kDigestA = "0cc175b9c0f1b6a831c399e269772661";
constexpr const char* kDigestB = "92eb5ffee6ae2fec3ad71c777531578f";
constexpr const char* kDigestC = "900150983cd24fb0d6963f7d28e17f72";

// The cast to unsigned char is needed because toupper is undefined for a negative char value.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

using Md5FileLookupTest = FileServiceTest;

// The first record goes in with an upper-case digest and a request id, the second with neither.
// That lets one request show the lower-casing, the order of the digests and where the request id
// comes from.
TEST_P(Md5FileLookupTest, AnsweredByTheServiceWithTheRequestAsSent) {
    // After the digest, Verdict takes det, malware group, detdate, fseen, filesize and pccount, as
    // the checks below read them back: 20240131 is the detection date, 20230101 the first-seen
    // date.
    m_files.Answer(kDigestA, FakeFileService::Verdict(kDigestA, "M", "Trojan.Generic", 20240131,
                                                      20230101, 123456, 42));
    m_files.Answer(kDigestB, FakeFileService::Verdict(kDigestB, "C", "", -1, 7, 0, 0));
    LookupModeRun run(GetParam(), Config());
    auto records = FileRecords({Upper(kDigestA), kDigestB});
    records[0].requestid = 42;
    // Take also resets the counters, so calling it here and dropping the result leaves only this
    // lookup's counts for the checks at the end.
    LookupCounters::Take();
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
    run.Stop();

    // Statuses compares plain numbers throughout these tests: 0 is pending, 1 answered by the
    // service, 2 answered from the cache, 6 invalid and 7 failed.
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    EXPECT_STREQ(records[0].md5, kDigestA);  // lower-cased in place
    EXPECT_STREQ(records[0].det, "M");
    EXPECT_STREQ(records[0].malwaregroup, "Trojan.Generic");
    EXPECT_EQ(records[0].detdate, 20240131);
    EXPECT_EQ(records[0].fseen, 20230101);
    EXPECT_EQ(records[0].filesize, 123456);
    EXPECT_EQ(records[0].pccount, 42);
    EXPECT_EQ(records[0].requestid, 0u);  // the reply carries none
    EXPECT_STREQ(records[1].det, "C");
    EXPECT_EQ(records[1].detdate, -1);

    auto requests = FileRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is compared as one exact string, so the order of the fields and the absence of
    // blanks are pinned too. The 42 is the request id set in the first record, and both digests
    // travel in record order.
    EXPECT_EQ(requests[0].body,
              std::string("{\"files\":[\"") + kDigestA + "\",\"" + kDigestB +
                  "\"],\"queries\":[\"getinfo\"],\"requestid\":42,\"oemid\":\"oem-secret\","
                  "\"deviceid\":\"device-secret\",\"uid\":\"uid-secret\"}");
    LookupCounters counters = LookupCounters::Take();
    // The cloud and MD5 counters go up once per record, hence 2, while the net counter goes up
    // once per request, hence 1.
    EXPECT_EQ(counters[LookupCounters::kCloud], 2);
    EXPECT_EQ(counters[LookupCounters::kFileMd5], 2);
    EXPECT_EQ(counters[LookupCounters::kNet], 1);
    EXPECT_EQ(counters[LookupCounters::kCache], 0);
    ExpectOneCallback(records.data());
}

TEST_P(Md5FileLookupTest, OnlyDigitsOfExactlyThirtyTwoDigitsAreSent) {
    struct Case {
        const char* name;
        std::string md5;  // "*33" fills all 33 bytes of the field, without a NUL
        bool valid;
    };
    // The last four cases have exactly 32 characters, so a length check alone would let them
    // through. The minus sign and the 0x prefix are there because number parsers such as strtoul
    // accept both.
    const Case cases[] = {
        {"lower case", kDigestA, true},
        {"upper case", Upper(kDigestB), true},
        {"mixed case", "900150983CD24fb0d6963F7D28e17f72", true},
        {"empty", "", false},
        {"31 digits", std::string(kDigestA).substr(0, 31), false},
        {"33 digits, no NUL", "*33", false},
        {"a g", "0cc175b9c0f1b6a831c399e26977266g", false},
        {"a blank", "0cc175b9c0f1b6a831c399e26977266 ", false},
        {"a minus sign", "-cc175b9c0f1b6a831c399e269772661", false},
        {"a 0x prefix", "0x0175b9c0f1b6a831c399e269772661", false},
    };
    LookupModeRun run(GetParam(), Config());
    std::vector<Md5FileInformation> records(sizeof(cases) / sizeof(cases[0]));
    // Collects the valid digests in record order and in lower case, which is what the single
    // request must contain.
    std::vector<std::string> sent;
    for (size_t i = 0; i < records.size(); ++i) {
        if (cases[i].md5 == "*33") {
            // Fills the whole field, terminator included. The lookup has to judge the digest from
            // the field's size alone, since looking for a NUL would run on into the next member.
            memset(records[i].md5, 'a', sizeof(records[i].md5));
        } else {
            SetText(records[i].md5, cases[i].md5);
        }
        if (cases[i].valid) {
            std::string lower = cases[i].md5;
            for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            sent.push_back(lower);
        }
    }
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        // Valid digests were sent and not answered; the others never left the library.
        EXPECT_EQ(records[i].status, cases[i].valid ? Orvex::StatusPending : Orvex::StatusInvalid)
            << cases[i].name;
    }
    auto requests = FileRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Comparing the whole list shows that the refused records left no gap or empty string between
    // the valid digests.
    EXPECT_EQ(SentFiles(requests[0]), sent);
    ExpectOneCallback(records.data());
}

// The function is called directly in this test, not through run.Lookup, so that the callback log
// can be read as soon as the call returns.
TEST_P(Md5FileLookupTest, AllInvalidSendsNothingAndCallsBackWithinTheCall) {
    LookupModeRun run(GetParam(), Config());
    // Four ways to be invalid: empty, 3 characters, 31 digits, and 32 characters of which the
    // first is not a hex digit.
    auto records = FileRecords(
        {"", "abc", std::string(kDigestA).substr(1), "z" + std::string(kDigestA).substr(1)});
    LookupCounters::Take();
    // Synchronous mode passes no callback, so there is nothing to wait for and the return value is
    // all that is checked here.
    if (GetParam() == LookupMode::Sync) {
        EXPECT_TRUE(GetMd5FileInfo(records.data(), records.size(), nullptr));
    } else {
        EXPECT_TRUE(GetMd5FileInfo(records.data(), records.size(), &RecordCallback));
        if (GetParam() == LookupMode::Event) {
            // Nothing to ask: the callback came before the call returned, on this thread.
            CallbackLog::Entry entry = CallbackLog::Instance().Get(records.data());
            EXPECT_EQ(entry.calls, 1);
            EXPECT_EQ(entry.thread, std::this_thread::get_id());
        }
        // In Event mode the callback has already been logged by now. In Threaded mode it may still
        // be on its way, so the records must not be read before this wait succeeds.
        EXPECT_TRUE(run.WaitForCallback(records.data()));
    }
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{6, 6, 6, 6}));
    EXPECT_EQ(m_service.RequestCount(), 0u);
    EXPECT_EQ(LookupCounters::Take()[LookupCounters::kNet], 0);
    ExpectOneCallback(records.data());
}

// The reply's elements as the service may shape them, and what the records read from them.
TEST_P(Md5FileLookupTest, ValuesAreFoundAtEachLevelOfTheReply) {
    struct Case {
        const char* name;
        std::string reply;
        // In record order, so {0, 1} means that only the second record was answered. A record that
        // no element matches stays at 0.
        std::vector<int32_t> statuses;  // of kDigestA, kDigestB
        std::string groupA;             // the malware group kDigestA reads
        int32_t pccountA;
    };
    const std::string a = Quoted(kDigestA);
    const std::string b = Quoted(kDigestB);
    // A value is looked for in getinfo first, then in queries, then in the element of results,
    // then at the root, and the first level holding the right type wins. In the second case the
    // group "q" comes from queries and the count 9 from the root. In the third, getinfo holds the
    // count as the text "7" and the group as the number 12, so both are passed over and the
    // element supplies 5 and "item". An element is read at all only if its getinfo is an object;
    // an empty one will do.
    const Case cases[] = {
        {"everything in getinfo",
         "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":" + a +
             ",\"malwaregroup\":\"g\",\"pccount\":3}}}]}",
         {1, 0},
         "g",
         3},
        {"md5 beside queries, values in queries and at the root",
         "{\"status\":200,\"pccount\":9,\"results\":[{\"md5\":" + a +
             ",\"queries\":{\"malwaregroup\":\"q\",\"getinfo\":{}}}]}",
         {1, 0},
         "q",
         9},
        {"a level of another type is passed over",
         "{\"status\":200,\"results\":[{\"pccount\":5,\"queries\":{\"getinfo\":{\"md5\":" + a +
             ",\"pccount\":\"7\",\"malwaregroup\":12}},\"malwaregroup\":\"item\"}]}",
         {1, 0},
         "item",
         5},
        {"the inner level wins",
         "{\"status\":200,\"malwaregroup\":\"root\",\"results\":[{\"malwaregroup\":\"item\","
         "\"queries\":{\"malwaregroup\":\"queries\",\"getinfo\":{\"md5\":" +
             a + ",\"malwaregroup\":\"getinfo\"}}}]}",
         {1, 0},
         "getinfo",
         0},
        {"a first element without getinfo is skipped",
         "{\"status\":200,\"results\":[{\"queries\":{}},{\"queries\":{\"getinfo\":{\"md5\":" + a +
             "}}},{\"queries\":{\"getinfo\":{\"md5\":" + b + "}}}]}",
         {1, 1},
         "",
         0},
        {"a later element without getinfo is skipped",
         "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":" + a +
             "}}},{\"md5\":" + b + "},{\"queries\":{\"getinfo\":{\"md5\":" + b + "}}}]}",
         {1, 1},
         "",
         0},
        {"two elements without getinfo are skipped",
         "{\"status\":200,\"results\":[{\"md5\":" + a + "},{\"queries\":{\"getinfo\":\"x\"}}," +
             "{\"queries\":{\"getinfo\":{\"md5\":" + b + "}}}]}",
         {0, 1},
         "",
         0},
        {"results missing", "{\"status\":200}", {0, 0}, "", 0},
        {"results not an array", "{\"status\":200,\"results\":{\"md5\":" + a + "}}", {0, 0}, "", 0},
        {"items in another order",
         "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":" + b +
             "}}},{\"queries\":{\"getinfo\":{\"md5\":" + a + ",\"pccount\":1}}}]}",
         {1, 1},
         "",
         1},
        {"a value of one element is not carried to the next",
         "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":" + b +
             ",\"malwaregroup\":\"only b\",\"pccount\":4}}},{\"queries\":{\"getinfo\":{\"md5\":" +
             a + "}}}]}",
         {1, 1},
         "",
         0},
        {"a digest nobody asked about",
         "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":" + Quoted(kDigestC) +
             "}}}]}",
         {0, 0},
         "",
         0},
        {"an upper-case digest in the reply matches nothing",
         "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":" +
             Quoted(Upper(kDigestA)) + "}}}]}",
         {0, 0},
         "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Callbacks are logged by the address of the records. The vector of the next case may get
        // the memory just freed by this one, and an old entry would then make its single callback
        // look like two.
        CallbackLog::Instance().Clear();
        // The handler captures its own copy of the text, so it does not depend on the loop
        // variable while the service may still call it.
        const std::string reply = c.reply;
        m_service.On("1.0/file", "getinfo",
                     [reply](const FakeCloudService::Request&) { return reply; });
        // Each case needs its own run. The same two digests are asked every time, and a verdict
        // cached by an earlier case would give status 2 where the table expects 1.
        LookupModeRun run(GetParam(), Config());
        auto records = FileRecords({kDigestA, kDigestB});
        EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
        run.Stop();
        EXPECT_EQ(Statuses(records), c.statuses);
        // Where no level supplies a value, the group must read as empty and the count as 0, which
        // is what the table holds for those cases.
        EXPECT_STREQ(records[0].malwaregroup, c.groupA.c_str());
        EXPECT_EQ(records[0].pccount, c.pccountA);
        ExpectOneCallback(records.data());
    }
}

// One reply pushes each field past what it can hold. Numbers must stop at the nearest limit and
// texts must be cut, without the element being refused.
TEST_P(Md5FileLookupTest, NumbersKeepTheirRangeAndTextsTheirLimits) {
    const std::string longGroup(200, 'g');
    // longGroup is captured by reference. It is declared before the run and lives to the end of
    // the test, so it is still there whenever the handler is called.
    m_service.On("1.0/file", "getinfo", [&](const FakeCloudService::Request&) {
        return "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":" +
               Quoted(kDigestA) + ",\"det\":\"MX\",\"malwaregroup\":" + Quoted(longGroup) +
               ",\"filesize\":5000000000,\"detdate\":3000000000,\"fseen\":-3000000000,"
               "\"pccount\":12.9}}},{\"queries\":{\"getinfo\":{\"md5\":" +
               Quoted(kDigestB) + ",\"filesize\":2147483648}}}]}";
    });
    LookupModeRun run(GetParam(), Config());
    auto records = FileRecords({kDigestA, kDigestB});
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
    run.Stop();
    ASSERT_EQ(Statuses(records), (std::vector<int32_t>{1, 1}));
    // The size has 64 bits and keeps sizes of 2 GiB and more; the dates have 32 bits.
    EXPECT_EQ(records[0].filesize, 5000000000LL);
    // 2147483648 is one more than the largest signed 32-bit number, so a size that passed through
    // an int32_t on the way would show here.
    EXPECT_EQ(records[1].filesize, 2147483648LL);
    // The dates are clamped, not wrapped: 3000000000 cut to 32 bits would come out as -1294967296.
    // The first-seen date checks the same at the lower end.
    EXPECT_EQ(records[0].detdate, INT32_MAX);
    EXPECT_EQ(records[0].fseen, INT32_MIN);
    // The fraction is dropped, not rounded: 12.9 gives 12, not 13.
    EXPECT_EQ(records[0].pccount, 12);
    // Only the first character of "MX" is kept.
    EXPECT_STREQ(records[0].det, "M");
    // 200 characters go in and 127 come out.
    EXPECT_EQ(std::string(records[0].malwaregroup), longGroup.substr(0, 127));
}

// The first two records hold the same digest once lower-cased. The single element of the reply has
// to reach both of them, not just the first match, while the third record stays pending.
TEST_P(Md5FileLookupTest, EveryRecordOfTheSameDigestGetsTheAnswer) {
    m_files.Answer(kDigestA, FakeFileService::Verdict(kDigestA, "M", "grp", 1, 2, 3, 4));
    LookupModeRun run(GetParam(), Config());
    auto records = FileRecords({kDigestA, Upper(kDigestA), kDigestB});
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_STREQ(records[1].malwaregroup, "grp");
    auto requests = FileRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Each record's digest is still sent.
    EXPECT_EQ(SentFiles(requests[0]), (std::vector<std::string>{kDigestA, kDigestA, kDigestB}));
    ExpectOneCallback(records.data());
}

// A batch of many digests, each asked twice (once in upper case, which the lookup lower-cases),
// answered in another order: each element goes to every record of its digest still open,
// compared byte for byte, so a second element for a digest answered already and an element whose
// digest is in upper case change no record.
TEST_P(Md5FileLookupTest, ManyElementsInAnotherOrderAnswerEveryRecordOfTheirDigest) {
    constexpr size_t kDigests = 1000;
    // Builds 24 fixed characters and 8 hex digits, 32 in all plus the NUL, so text is filled
    // exactly. digest(1000) ends in 000003e8. The fixed part contains letters, so Upper changes
    // every digest, even one whose number has none.
    const auto digest = [](size_t j) {
        char text[33];
        snprintf(text, sizeof(text), "0123456789abcdef01234567%08zx", j);
        return std::string(text);
    };
    const auto element = [](const std::string& md5, const std::string& group) {
        return "{\"queries\":{\"getinfo\":" +
               FakeFileService::Verdict(md5, "M", group, 1, 2, 3, 4) + "}}";
    };
    std::vector<std::string> digests, items;
    for (size_t i = 0; i < 2 * kDigests; ++i) {
        digests.push_back(i % 2 == 0 ? digest(i % kDigests) : Upper(digest(i % kDigests)));
    }
    digests.push_back(digest(kDigests));  // answered only in upper case
    // Counts down from 999 to 0. The test happens before the decrement, so the unsigned j is never
    // used after passing zero.
    for (size_t j = kDigests; j-- > 0;)
        items.push_back(element(digest(j), "g" + std::to_string(j)));
    // A second element for digest 0, placed after the one with group "g0". Records 0 and 1000 are
    // closed by then and must keep "g0".
    items.push_back(element(digest(0), "late"));
    items.push_back(element(Upper(digest(kDigests)), "upper"));
    const std::string reply = ResultsReply(items);
    m_service.On("1.0/file", "getinfo", [reply](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(reply);
    });
    LookupModeRun run(GetParam(), Config());
    auto records = FileRecords(digests);
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
    run.Stop();
    for (size_t i = 0; i < 2 * kDigests; ++i) {
        SCOPED_TRACE(i);
        // ASSERT stops at the first wrong record, so one fault does not print a failure for each
        // of the 2000 records.
        ASSERT_EQ(records[i].status, Orvex::StatusCloud);
        // Record i holds digest i modulo 1000, so records 7 and 1007 both expect "g7".
        EXPECT_EQ(records[i].malwaregroup, "g" + std::to_string(i % kDigests));
    }
    // The extra record at the end was sent in lower case and the reply names it only in upper
    // case, so it stays open with no text.
    EXPECT_EQ(records.back().status, Orvex::StatusPending);
    EXPECT_STREQ(records.back().malwaregroup, "");
    ExpectOneCallback(records.data());
}

TEST_P(Md5FileLookupTest, AnElementWithoutDigestAnswersNoRecord) {
    m_service.On("1.0/file", "getinfo", [](const FakeCloudService::Request&) {
        return "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"det\":\"M\","
               "\"malwaregroup\":\"stray\"}}}]}";
    });
    LookupModeRun run(GetParam(), Config());
    // The first record is the one at risk: its digest is empty, and an element without md5 must
    // not be taken as a match for it. It keeps status 6, and the second stays pending.
    auto records = FileRecords({"", kDigestA});
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
    run.Stop();
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{6, 0}));
    EXPECT_STREQ(records[0].malwaregroup, "");
    EXPECT_STREQ(records[1].malwaregroup, "");
    ExpectOneCallback(records.data());
}

TEST_P(Md5FileLookupTest, CachedVerdictIsFoundAgainWithTheHostsRequestId) {
    m_files.Answer(kDigestA, FakeFileService::Verdict(kDigestA, "M", "Worm.X", -1, 5, 6, 7));
    m_files.Answer(kDigestB, FakeFileService::Verdict(kDigestB, "", "", 1, 2, 3, 4));
    LookupModeRun run(GetParam(), Config());
    auto first = FileRecords({kDigestA, kDigestB});
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, first.data(), first.size()));
    // Lookup has waited for the answer by the time it returns, in each mode. The second lookup
    // relies on that, since it needs both verdicts in the cache already.
    ASSERT_EQ(Statuses(first), (std::vector<int32_t>{1, 1}));

    // The first digest is in upper case this time, so a hit shows that the cache is searched with
    // the lower-cased form.
    auto second = FileRecords({Upper(kDigestA), kDigestB});
    second[0].requestid = 77;
    // A record reused from another file: the cached verdict replaces its texts, empty ones too.
    SetText(second[1].det, "M");
    SetText(second[1].malwaregroup, "Trojan.X");
    LookupCounters::Take();
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, second.data(), second.size()));
    run.Stop();
    EXPECT_EQ(Statuses(second), (std::vector<int32_t>{2, 2}));
    // A cache hit leaves the host's request id alone, whereas an answer from the service sets it
    // to 0, as the first test checks.
    EXPECT_EQ(second[0].requestid, 77u);
    EXPECT_STREQ(second[0].md5, kDigestA);
    EXPECT_STREQ(second[0].det, "M");
    EXPECT_STREQ(second[0].malwaregroup, "Worm.X");
    EXPECT_EQ(second[0].detdate, -1);
    EXPECT_EQ(second[0].fseen, 5);
    EXPECT_EQ(second[0].filesize, 6);
    EXPECT_EQ(second[0].pccount, 7);
    EXPECT_STREQ(second[1].det, "");
    EXPECT_STREQ(second[1].malwaregroup, "");
    EXPECT_EQ(second[1].pccount, 4);
    // The one request is that of the first lookup; the second added none.
    EXPECT_EQ(FileRequests().size(), 1u);
    LookupCounters counters = LookupCounters::Take();
    EXPECT_EQ(counters[LookupCounters::kCache], 2);
    EXPECT_EQ(counters[LookupCounters::kNet], 0);
    ExpectOneCallback(second.data());
}

TEST_P(Md5FileLookupTest, WithoutCacheEveryLookupAsksTheService) {
    m_files.Answer(kDigestA, FakeFileService::Verdict(kDigestA, "M", "g", 1, 2, 3, 4));
    Orvex::ConfigData data = Config();
    // A size of 0 turns the cache off.
    data.Md5CacheSizeMBytes = 0;
    LookupModeRun run(GetParam(), data);
    // Both lookups go through the same run. With a cache, the second would read StatusCache and
    // the service would see one request instead of two.
    for (int i = 0; i < 2; ++i) {
        auto records = FileRecords({kDigestA});
        EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
        EXPECT_EQ(records[0].status, Orvex::StatusCloud) << i;
    }
    run.Stop();
    EXPECT_EQ(FileRequests().size(), 2u);
}

TEST_P(Md5FileLookupTest, ARecordUsedBeforeStartsOver) {
    LookupModeRun run(GetParam(), Config());
    auto records = FileRecords({kDigestA});
    // The record goes in looking as if it had been answered. A lookup that skipped records with a
    // status other than pending would leave it like this and report the old text as a fresh
    // answer.
    records[0].status = Orvex::StatusCloud;
    SetText(records[0].malwaregroup, "earlier answer");
    m_files.SetStatus(500);
    EXPECT_TRUE(run.Lookup(&GetMd5FileInfo, records.data(), records.size()));
    run.Stop();
    // The failure shows; the earlier status does not pass for an answer.
    EXPECT_EQ(records[0].status, Orvex::StatusFailed);
}

// Each case mixes three records: one still open when the request fails, one refused for its digest
// and one answered from the cache. Only the open one may turn to failed.
TEST_P(Md5FileLookupTest, FailuresFailTheOpenRecordsOnly) {
    struct Case {
        const char* name;
        // This is the status field inside the JSON body, which the handler below writes from it.
        int status;        // the reply's status
        bool refused;      // no service at the port
        const char* body;  // a reply of its own, when set
    };
    const Case cases[] = {
        {"status 500", 500, false, nullptr},
        {"refused connection", 200, true, nullptr},
        {"not JSON", 200, false, "{\"status\":200,\"results\":["},
    };
    m_files.Answer(kDigestB, FakeFileService::Verdict(kDigestB, "C", "", 0, 0, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog::Instance().Clear();
        Orvex::ConfigData data = Config();
        if (c.refused) {
            data.OrvexServer = "127.0.0.1";
            data.OrvexPort = ClosedPort();
        }
        LookupModeRun run(GetParam(), data);
        // A cached verdict first, while the service answers.
        m_files.SetStatus(200);
        m_service.On("1.0/file", "getinfo", [](const FakeCloudService::Request&) {
            return "{\"status\":200,\"results\":[{\"queries\":{\"getinfo\":{\"md5\":\"" +
                   std::string(kDigestB) + "\"}}}]}";
        });
        auto warm = FileRecords({kDigestB});
        // With no service at the port nothing can be cached beforehand, so the refused case skips
        // this step and its third record is open like the first.
        if (!c.refused) {
            run.Lookup(&GetMd5FileInfo, warm.data(), warm.size());
            // Stops here if the verdict was not fetched, because the StatusCache expected further
            // down would then mean nothing.
            ASSERT_EQ(warm[0].status, Orvex::StatusCloud);
        }
        const int status = c.status;
        const std::string body = c.body ? c.body : "";
        // Replaces the handler only after the cache has been filled, so the failure meets the
        // second lookup and not the first.
        m_service.On("1.0/file", "getinfo", [status, body](const FakeCloudService::Request&) {
            if (!body.empty()) return FakeCloudService::Reply(body);
            return FakeCloudService::Reply("{\"status\":" + std::to_string(status) +
                                           ",\"results\":[]}");
        });
        auto records = FileRecords({kDigestA, "bad", kDigestB});
        bool result = run.Lookup(&GetMd5FileInfo, records.data(), records.size());
        run.Stop();
        const int32_t cached = c.refused ? Orvex::StatusFailed : Orvex::StatusCache;
        // For status 500 this reads 7, 6, 2: the open digest fails, "bad" stays invalid and the
        // cached verdict survives. With the connection refused it reads 7, 6, 7.
        EXPECT_EQ(Statuses(records), (std::vector<int32_t>{7, 6, cached}));
        EXPECT_TRUE(result) << "made: the records tell the failure";
        ExpectOneCallback(records.data());
    }
}

TEST_P(Md5FileLookupTest, RestartAfterTheServiceClosedCallsBackOnce) {
    m_files.Answer(kDigestA, FakeFileService::Verdict(kDigestA, "M", "g", 1, 2, 3, 4));
    auto records = FileRecords({kDigestA});
    LookupThroughClosedConnections(m_service, GetParam(), Config(), 1, &GetMd5FileInfo, records);
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    // Two requests reached the service for one record: the lookup was sent again after the close,
    // and the host still sees a single answer.
    EXPECT_EQ(FileRequests().size(), 2u);
}

// Differs from the test above in passing 2 instead of 1. One restart is all a lookup gets, so the
// second close ends it as failed even though the service holds a verdict.
TEST_P(Md5FileLookupTest, SecondCloseAfterTheRestartFails) {
    m_files.Answer(kDigestA, FakeFileService::Verdict(kDigestA, "M", "g", 1, 2, 3, 4));
    auto records = FileRecords({kDigestA});
    LookupThroughClosedConnections(m_service, GetParam(), Config(), 2, &GetMd5FileInfo, records);
    EXPECT_EQ(records[0].status, Orvex::StatusFailed);
}

TEST_P(Md5FileLookupTest, ArgumentChecksTouchNothing) {
    auto records = FileRecords({kDigestA});
    // Two configurations are handed over, one usable and one with the MD5 family switched off, so
    // that refusals for bad arguments and for a disabled family are both covered.
    Orvex::ConfigData off = Config();
    off.EnableMd5 = 0;
    ExpectRefusedArguments(m_service, GetParam(), Config(), off, &GetMd5FileInfo, records);
    EXPECT_STREQ(records[0].md5, kDigestA);
}

// Every test above runs once per mode, with the mode in its name. Tests defined with TEST_P do not
// run without this.
INSTANTIATE_TEST_SUITE_P(Modes, Md5FileLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest
