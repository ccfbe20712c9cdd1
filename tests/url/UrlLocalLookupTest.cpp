// LookupUrlFromLocalCache, which answers from local data only and calls back on the calling
// thread, and the exported functions that report the URL database's state or drive its update.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "tests/support/WaitFor.h"
#include "tests/url/UrlLookupFixture.h"
#include "url/UrlCache.h"
#include "url/UrlDbManager.h"

namespace OrvexTest {
namespace {

using Orvex::LookupUrlFromLocalCache;
using Orvex::UrlInfoRequest;

class UrlLocalLookupTest : public UrlServiceTest {
  protected:
    // A database of one row ("example.com/db", category 4) and RTU data of one row
    // ("example.com/rtu", category 6, version 3), loaded into the running library.
    void LoadLocalData() {
        UrlDbRow row;
        row.text = "example.com/db";
        row.cats = {{4, 90}};
        ASSERT_TRUE(WriteUrlDb(DbPath(), {row}));
        RtuRow rtu;
        rtu.text = "example.com/rtu";
        rtu.cats = {{6, 80}};
        ASSERT_TRUE(WriteRtu(m_dir.File("rtu"), {rtu}));
        ASSERT_TRUE(Orvex::UrlCache::Instance().LoadDatabase(DbPath()));
        ASSERT_TRUE(Orvex::UrlCache::Instance().LoadRtu(m_dir.File("rtu"), 3));
    }
    std::string DbPath() const { return m_dir.File("url_2.7"); }

    TempDir m_dir;
};

TEST_P(UrlLocalLookupTest, EverySourceAndNoneWithoutAskingTheService) {
    m_urls.AnswerInfo("example.com/cached", FakeUrlService::Info({{9, 70}}, 50));
    UrlModeRun run(GetParam(), Config());
    auto warm = Records<UrlInfoRequest>({"example.com/cached"});
    run.Lookup(&Orvex::LookupUrlInfo, warm.data(), warm.size());
    ASSERT_EQ(warm[0].status, Orvex::StatusCloud);
    LoadLocalData();
    size_t requests = m_service.RequestCount();

    auto records =
        Records<UrlInfoRequest>({"example.com/db", "example.com/rtu", "example.com/cached",
                                 "unknown.org/x", "nodot", "localhost/x"});
    EXPECT_TRUE(
        LookupUrlFromLocalCache(records.data(), records.size(), &RecordCallback<UrlInfoRequest>));
    // Called back before the return, on this thread, with the same array and count.
    CallbackLog::Entry entry = CallbackLog::Instance().Get(records.data());
    EXPECT_EQ(entry.calls, 1);
    EXPECT_EQ(entry.count, records.size());
    EXPECT_EQ(entry.thread, std::this_thread::get_id());
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{4, 3, 2, 5, 6, 6}));
    EXPECT_EQ(records[0].info.cats[0].catid, 4);
    EXPECT_EQ(records[1].info.cats[0].catid, 6);
    EXPECT_EQ(records[2].info.cats[0].catid, 9);

    // Without a callback it works the same.
    auto again = Records<UrlInfoRequest>({"example.com/db"});
    EXPECT_TRUE(LookupUrlFromLocalCache(again.data(), again.size(), nullptr));
    EXPECT_EQ(again[0].status, Orvex::StatusLocalDb);
    run.Stop();
    EXPECT_EQ(m_service.RequestCount(), requests);
}

TEST_P(UrlLocalLookupTest, ArgumentChecksTouchNothing) {
    auto records = Records<UrlInfoRequest>({"example.com/a"});
    {
        UrlModeRun run(GetParam(), Config());
        EXPECT_FALSE(LookupUrlFromLocalCache(nullptr, 1, &RecordCallback<UrlInfoRequest>));
        EXPECT_FALSE(LookupUrlFromLocalCache(records.data(), 0, &RecordCallback<UrlInfoRequest>));
    }
    Orvex::ConfigData off = Config();
    off.EnableUrl = 0;
    UrlModeRun run(GetParam(), off);
    EXPECT_FALSE(LookupUrlFromLocalCache(records.data(), 1, &RecordCallback<UrlInfoRequest>));
    EXPECT_EQ(records[0].status, Orvex::StatusPending);
    EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 0);
    EXPECT_EQ(CallbackLog::Instance().Calls(nullptr), 0);
}

// Once Shutdown has run (as before Initialize) it fails as every other lookup does: the records
// at 7, called back with a callback, false without one.
TEST_P(UrlLocalLookupTest, RefusedWhileTheLibraryIsNotRunningAsEveryLookupIs) {
    UrlModeRun run(GetParam(), Config());
    run.Stop();
    for (bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback ? "with a callback" : "without a callback");
        CallbackLog::Instance().Clear();
        void (*callback)(UrlInfoRequest*, unsigned) =
            withCallback ? &RecordCallback<UrlInfoRequest> : nullptr;
        auto local = Records<UrlInfoRequest>({"example.com/a", "example.org/b"});
        auto asked = Records<UrlInfoRequest>({"example.com/a", "example.org/b"});
        const bool localResult = LookupUrlFromLocalCache(local.data(), local.size(), callback);
        const bool askedResult = Orvex::LookupUrlInfo(asked.data(), asked.size(), callback);
        EXPECT_EQ(localResult, askedResult);
        EXPECT_EQ(localResult, withCallback);
        EXPECT_EQ(Statuses(local), (std::vector<int32_t>{7, 7}));
        EXPECT_EQ(Statuses(local), Statuses(asked));
        EXPECT_EQ(CallbackLog::Instance().Calls(local.data()), withCallback ? 1 : 0);
    }
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_P(UrlLocalLookupTest, DatabaseVersionAndFileName) {
    UrlModeRun run(GetParam(), Config());
    int32_t major = -1, minor = -1, update = -1;
    EXPECT_FALSE(Orvex::GetUrlDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(update, 0);
    char name[64] = "stale";
    EXPECT_TRUE(Orvex::GetUrlFileName(name, sizeof(name)));
    EXPECT_STREQ(name, "");

    LoadLocalData();
    EXPECT_TRUE(Orvex::GetUrlDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 7);
    EXPECT_EQ(update, 3);
    char full[4096];
    EXPECT_TRUE(Orvex::GetUrlFileName(full, sizeof(full)));
    EXPECT_EQ(std::string(full), DbPath());
    char one[1] = {'x'};
    EXPECT_TRUE(Orvex::GetUrlFileName(one, sizeof(one)));
    EXPECT_EQ(one[0], '\0');
    char cut[5];
    EXPECT_TRUE(Orvex::GetUrlFileName(cut, sizeof(cut)));
    EXPECT_EQ(std::string(cut), DbPath().substr(0, 4));
    EXPECT_FALSE(Orvex::GetUrlFileName(nullptr, 10));
    EXPECT_FALSE(Orvex::GetUrlFileName(full, 0));
}

TEST_P(UrlLocalLookupTest, DatabaseFunctionsWithUrlLookupsOff) {
    Orvex::ConfigData off = Config();
    off.EnableUrl = 0;
    UrlModeRun run(GetParam(), off);
    int32_t major = -1, minor = -1, update = -1;
    EXPECT_FALSE(Orvex::GetUrlDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(update, 0);
    char name[16] = "kept";
    EXPECT_FALSE(Orvex::GetUrlFileName(name, sizeof(name)));
    EXPECT_STREQ(name, "kept");
    EXPECT_FALSE(Orvex::UrlCheckForUpdate());
    EXPECT_FALSE(Orvex::UrlLoadExisting());
}

// The fake service here knows no "geturlfile": both start a cycle, which ends without a
// database, and the library stops with no cycle left active.
TEST_P(UrlLocalLookupTest, UpdateAndLoadStartCyclesThatEndWithoutAnAnswer) {
    UrlModeRun run(GetParam(), Config());
    Orvex::UrlDbManager& manager = Orvex::UrlDbManager::Instance();
    auto idle = [&] { return !manager.IsActive(); };
    EXPECT_TRUE(Orvex::UrlCheckForUpdate());
    if (GetParam() == UrlMode::Event) {
        EXPECT_TRUE(RunLoopUntil(run.poll(), idle));
    } else {
        EXPECT_TRUE(WaitFor(idle));
    }
    EXPECT_TRUE(Orvex::UrlLoadExisting());
    int32_t major = -1, minor = -1, update = -1;
    EXPECT_FALSE(Orvex::GetUrlDatabaseVersion(major, minor, update));
    run.Stop();
    EXPECT_FALSE(manager.IsActive());
    EXPECT_LE(m_service.RequestCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlLocalLookupTest,
                         ::testing::Values(UrlMode::Sync, UrlMode::Threaded, UrlMode::Event),
                         UrlModeParamName);

}  // namespace
}  // namespace OrvexTest
