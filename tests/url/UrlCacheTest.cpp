/*
 * Checks UrlCache, one instance shared by the whole process, from the outside: files are written
 * to a temporary directory, loaded, and then queried. A lookup can be answered by the RTU table,
 * by the database or by the result cache, in that order, and the returned status tells which one
 * answered (3, 4 and 2). The fixture rebuilds the cache before a test and clears it afterwards,
 * since entries would otherwise carry over into the next one. The later tests cover versions,
 * failed and overlapping loads, and replacing the database while other threads look up.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Configuration.h"
#include "core/StringUtil.h"
#include "orvex/Log.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "tests/support/WaitFor.h"
#include "tests/url/UrlTestSupport.h"
#include "url/URL.h"
#include "url/UrlCache.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::RtuRow;
using OrvexTest::TempDir;
using OrvexTest::UrlDbRow;

using OrvexTest::WaitFor;

UrlDbRow DbRow(const std::string& text, int category) {
    UrlDbRow row;
    row.text = text;
    row.cats = {{category, 90}};
    return row;
}

RtuRow RtuOf(const std::string& text, int category) {
    RtuRow row;
    row.text = text;
    row.cats = {{category, 80}};
    return row;
}

// Fills only the first category slot. The id is narrowed to 8 bits, so pass 0 to 255; 260 would be
// stored as 4.
UrlInfo InfoOf(int category) {
    UrlInfo info;
    info.cats[0].catid = static_cast<uint8_t>(category);
    info.cats[0].conf = 70;
    return info;
}

Md5Key KeyOf(const std::string& text) {
    Md5Key key;
    md5_strtokey(text.data(), text.size(), &key);
    return key;
}

std::string Normalised(const char* url) {
    std::string text;
    URL(url).GetHostAndPath(text);
    return text;
}

class UrlCacheTest : public SuffixRulesTest {
  protected:
    void SetUp() override { Configure(1, 1); }
    // The instance and the configuration outlive the test, so both are put back here. The cache is
    // not initialised again at this point; the next Configure does that.
    void TearDown() override {
        m_cache.Clear();
        Configuration::Instance().SetConfigParams(Settings(20, 20));
    }

    // The defaults with the two cache sizes, without a log file and at the current log level.
    static ConfigData Settings(uint16_t infoMiB, uint16_t reputationMiB) {
        ConfigData data;
        data.LogFile = "";
        data.LogLevel = static_cast<uint16_t>(LogLevel());
        data.UrlCacheSizeMBytes = infoMiB;
        data.UrlRepCacheSizeMBytes = reputationMiB;
        return data;
    }

    void Configure(uint16_t infoMiB, uint16_t reputationMiB) {
        Configuration::Instance().SetConfigParams(Settings(infoMiB, reputationMiB));
        // Clear must come first: Initialize with a size of zero leaves an existing cache in place,
        // so without it Configure(0, 0) would keep the cache made by SetUp.
        m_cache.Clear();
        m_cache.Initialize();
    }

    // A failed write is recorded but the path is still returned, so callers assert on the load
    // that follows. The name matters as well, because tests expect the version to match the
    // numbers at its end.
    std::string WriteDb(const std::string& name, const std::vector<UrlDbRow>& rows) {
        std::string path = m_dir.File(name);
        EXPECT_TRUE(OrvexTest::WriteUrlDb(path, rows));
        return path;
    }

    // The status and first category of a lookup of the URL, or status 0 without an answer.
    std::pair<int, int> Ask(const char* url) {
        UrlInfoRequest request;
        SafeStrCopy(request.url, url, sizeof(request.url));
        std::string text = Normalised(url);
        if (!m_cache.Lookup(&request, text.c_str())) return {0, 0};
        EXPECT_EQ(std::string(request.lcp), text) << url;
        return {request.status, request.info.cats[0].catid};
    }

    UrlCache& m_cache = UrlCache::Instance();
    TempDir m_dir;
};

TEST_F(UrlCacheTest, RtuBeforeDatabaseBeforeCache) {
    const char* url = "http://www.example.com/a";
    // This entry stays in the cache under everything loaded later. It is hidden while a database
    // or RTU row matches, and answers again at the end.
    ASSERT_TRUE(m_cache.Add(InfoOf(3), KeyOf("example.com/a"), 0));
    EXPECT_EQ(Ask(url), std::make_pair(2, 3));

    ASSERT_TRUE(m_cache.LoadDatabase(WriteDb("url_1.1", {DbRow("example.com/a", 4)})));
    EXPECT_EQ(Ask(url), std::make_pair(4, 4));

    ASSERT_TRUE(OrvexTest::WriteRtu(m_dir.File("rtu"), {RtuOf("example.com/a", 5)}));
    ASSERT_TRUE(m_cache.LoadRtu(m_dir.File("rtu"), 9));
    EXPECT_EQ(Ask(url), std::make_pair(3, 5));

    // A new database brings its own RTU data: the old table is emptied.
    ASSERT_TRUE(m_cache.LoadDatabase(WriteDb("url_1.2", {DbRow("example.com/a", 6)})));
    EXPECT_EQ(Ask(url), std::make_pair(4, 6));
    // Starting at -1 shows that the 0 was really written: the version 9 given to LoadRtu is gone
    // together with its table.
    int32_t major = 0, minor = 0, rtu = -1;
    EXPECT_TRUE(m_cache.GetVersion(major, minor, rtu));
    EXPECT_EQ(rtu, 0);

    // The RTU table was already emptied by the second load, so without a database only the cached
    // category 3 is left. The path "/b" was never stored anywhere and gets no answer.
    m_cache.SetDatabase(nullptr);
    EXPECT_EQ(Ask(url), std::make_pair(2, 3));
    EXPECT_EQ(Ask("http://www.example.com/b"), std::make_pair(0, 0));
}

TEST_F(UrlCacheTest, ATextWithoutPrefixesIsNotLookedUpAtAll) {
    ASSERT_TRUE(m_cache.Add(InfoOf(3), KeyOf("localhost/x"), 0));
    CapturedLog log;
    UrlInfoRequest request;
    SafeStrCopy(request.url, "http://localhost/x", sizeof(request.url));
    // The entry exists, as CacheLookup proves below, yet Lookup gives up before reaching it and
    // leaves the status pending.
    EXPECT_FALSE(m_cache.Lookup(&request, "localhost/x"));
    EXPECT_EQ(log.Count("LCP not found for http://localhost/x"), 1u);
    EXPECT_EQ(request.status, StatusPending);
    EXPECT_TRUE(m_cache.CacheLookup(&request, "localhost/x"));
}

TEST_F(UrlCacheTest, AnAnswerIsCachedUnderTheNormalisedUrl) {
    UrlInfoRequest answered;
    SafeStrCopy(answered.url, "http://www.Example.com/a?q=1", sizeof(answered.url));
    answered.info = InfoOf(7);
    CapturedLog log;
    ASSERT_TRUE(m_cache.Add(&answered, 0));
    EXPECT_TRUE(log.Contains("UrlCache adding: example.com/a"));
    EXPECT_EQ(Ask("www.example.com/a"), std::make_pair(2, 7));
    EXPECT_EQ(m_cache.GetCacheRecordCount(), 1u);

    // A live entry is overwritten in place.
    answered.info = InfoOf(8);
    ASSERT_TRUE(m_cache.Add(&answered, 0));
    EXPECT_EQ(Ask("www.example.com/a"), std::make_pair(2, 8));
    EXPECT_EQ(m_cache.GetCacheRecordCount(), 1u);
}

TEST_F(UrlCacheTest, CacheSizeZeroStoresNothing) {
    Configure(0, 0);
    // True here does not mean stored: with no cache, adding succeeds and the entry is simply
    // dropped.
    EXPECT_TRUE(m_cache.Add(InfoOf(3), KeyOf("example.com/a"), 0));
    EXPECT_EQ(Ask("example.com/a"), std::make_pair(0, 0));
    EXPECT_EQ(m_cache.GetCacheRecordCount(), 0u);
    UrlReputationRequest request;
    SafeStrCopy(request.url, "http://www.example.com/page", sizeof(request.url));
    EXPECT_TRUE(m_cache.AddReputation(&request));
    EXPECT_FALSE(m_cache.LookupReputation(&request, "example.com"));
}

TEST_F(UrlCacheTest, ASizeOfZeroLeavesAnExistingCache) {
    ASSERT_TRUE(m_cache.Add(InfoOf(3), KeyOf("example.com/a"), 0));
    // Unlike Configure, this changes the sizes without clearing, so Initialize meets a cache that
    // already holds an entry.
    Configuration::Instance().SetConfigParams(Settings(0, 0));
    m_cache.Initialize();
    EXPECT_EQ(Ask("example.com/a"), std::make_pair(2, 3));
}

TEST(UrlResultCache, BudgetsOf4GiBAndMoreDoNotWrap) {
    using Info = ResultCache<UrlInfo>;
    EXPECT_EQ(Info::RecordCountFor(10), icache_calc_record_count(10ULL << 20, 12));
    EXPECT_GT(Info::RecordCountFor(4095), Info::RecordCountFor(10));
    // 4096 MiB is exactly 2^32 bytes, which would become 0 in 32-bit arithmetic, while 4095 MiB
    // still fits. A count that keeps growing across this step shows the byte size is computed in
    // 64 bits. 65535 is the largest value the 16-bit setting can hold.
    EXPECT_GT(Info::RecordCountFor(4096), Info::RecordCountFor(4095));
    EXPECT_GT(Info::RecordCountFor(65535), Info::RecordCountFor(4096));
    EXPECT_EQ(ResultCache<UrlReputation>::RecordCountFor(10),
              icache_calc_record_count(10ULL << 20, 10));
}

TEST_F(UrlCacheTest, ReputationIsCachedUnderTheCleanHost) {
    UrlReputationRequest answered;
    SafeStrCopy(answered.url, "http://www.example.com/page", sizeof(answered.url));
    answered.result.reputation = 81;
    answered.result.age = 1200;
    SafeStrCopy(answered.result.country, "DE", sizeof(answered.result.country));
    ASSERT_TRUE(m_cache.AddReputation(&answered));

    UrlReputationRequest request;
    SafeStrCopy(request.url, "https://example.com/other", sizeof(request.url));
    ASSERT_TRUE(m_cache.LookupReputation(&request, "example.com"));
    EXPECT_EQ(request.result.reputation, 81);
    EXPECT_EQ(request.result.age, 1200);
    EXPECT_STREQ(request.result.country, "DE");
    EXPECT_STREQ(request.host, "example.com");
    EXPECT_FALSE(m_cache.LookupReputation(&request, "www.example.com"));

    UrlReputationRequest invalid;
    SafeStrCopy(invalid.url, "ab", sizeof(invalid.url));
    EXPECT_FALSE(m_cache.AddReputation(&invalid));
}

TEST_F(UrlCacheTest, VersionsAndFileName) {
    ASSERT_TRUE(OrvexTest::WriteRtu(m_dir.File("rtu"), {RtuOf("example.com/a", 5)}));
    ASSERT_TRUE(m_cache.LoadRtu(m_dir.File("rtu"), 12));
    int32_t major = -1, minor = -1, rtu = -1;
    // Without a database the call returns false and leaves major and minor alone, but it still
    // fills in the RTU version.
    EXPECT_FALSE(m_cache.GetVersion(major, minor, rtu));
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    EXPECT_EQ(rtu, 12);
    std::string name = "unchanged";
    m_cache.GetFileName(name);
    EXPECT_EQ(name, "unchanged");
    EXPECT_FALSE(m_cache.HasDatabase());

    std::string path = WriteDb("full_ovdb_3.1042", {DbRow("example.com", 1)});
    ASSERT_TRUE(m_cache.LoadDatabase(path));
    ASSERT_TRUE(OrvexTest::WriteRtu(m_dir.File("rtu"), {RtuOf("example.com/a", 5)}));
    // The RTU data has to be loaded again, because loading the database emptied the table.
    ASSERT_TRUE(m_cache.LoadRtu(m_dir.File("rtu"), 13));
    EXPECT_TRUE(m_cache.GetVersion(major, minor, rtu));
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 1042);
    EXPECT_EQ(rtu, 13);
    m_cache.GetFileName(name);
    EXPECT_EQ(name, path);
    EXPECT_TRUE(m_cache.HasDatabase());

    m_cache.ResetVersion();
    // Still true, since the database remains in use; only the numbers read as zero.
    EXPECT_TRUE(m_cache.GetVersion(major, minor, rtu));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(rtu, 0);
    // The RTU entries stay; only the version is forgotten.
    EXPECT_EQ(Ask("example.com/a"), std::make_pair(3, 5));

    m_cache.Clear();
    EXPECT_FALSE(m_cache.HasDatabase());
    EXPECT_EQ(Ask("example.com/a"), std::make_pair(0, 0));
}

TEST_F(UrlCacheTest, AFailedLoadKeepsTheDatabaseInUse) {
    ASSERT_TRUE(m_cache.LoadDatabase(WriteDb("url_1.1", {DbRow("example.com/a", 4)})));
    // Holding this pointer keeps the old database alive, so a new one cannot reuse its address and
    // make the comparison below pass by accident.
    std::shared_ptr<UrlDb> before = m_cache.GetDatabase();
    EXPECT_FALSE(m_cache.LoadDatabase(m_dir.Write("url_1.2", "not a database\n")));
    EXPECT_EQ(m_cache.GetDatabase(), before);
    EXPECT_FALSE(m_cache.IsLoading());
}

// A load that blocks opening a FIFO keeps the loading flag set; a second load meanwhile returns
// true at once and leaves the database in use.
TEST_F(UrlCacheTest, ALoadWhileAnotherRunsReturnsAtOnce) {
    ASSERT_TRUE(m_cache.LoadDatabase(WriteDb("url_1.1", {DbRow("example.com/a", 4)})));
    std::shared_ptr<UrlDb> before = m_cache.GetDatabase();
    std::string fifo = m_dir.File("url_1.2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string other = WriteDb("url_1.3", {DbRow("example.com/a", 5)});
    std::thread loader([&] { m_cache.LoadDatabase(fifo); });
    // Without this wait the second load could run first, find the flag clear and really replace
    // the database.
    EXPECT_TRUE(WaitFor([&] { return m_cache.IsLoading(); }));
    EXPECT_TRUE(m_cache.LoadDatabase(other));
    EXPECT_EQ(m_cache.GetDatabase(), before);
    // Opening the writing end lets the blocked load go on; it finds an empty file.
    int writer = open(fifo.c_str(), O_WRONLY);
    // Expectations rather than assertions from the thread's start to its join: an early return
    // would destroy a joinable std::thread and end the process.
    EXPECT_GE(writer, 0);
    if (writer >= 0) close(writer);
    loader.join();
    EXPECT_FALSE(m_cache.IsLoading());
    EXPECT_EQ(m_cache.GetDatabase(), before);
}

// Selected by name for the ThreadSanitizer run: lookups on several threads while the database
// is replaced again and again and RTU data merged over it; every answer comes whole from one
// database or from the RTU table.
TEST_F(UrlCacheTest, ThreadedSetDatabaseWhileLookingUp) {
    // Both rows of a file carry the same category, so the number names its source: 4 for the first
    // database, 5 for the second, 6 for RTU. A status paired with another source's category counts
    // as wrong.
    std::string first = WriteDb("url_1.1", {DbRow("example.com/a", 4), DbRow("example.com", 4)});
    std::string second = WriteDb("url_1.2", {DbRow("example.com/a", 5), DbRow("example.com", 5)});
    std::string rtu = m_dir.File("rtu");
    ASSERT_TRUE(m_cache.LoadDatabase(first));
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                UrlInfoRequest request;
                SafeStrCopy(request.url, "example.com/a", sizeof(request.url));
                bool found = m_cache.Lookup(&request, "example.com/a");
                int category = request.info.cats[0].catid;
                bool fromDb = request.status == StatusLocalDb && (category == 4 || category == 5);
                bool fromRtu = request.status == StatusRtu && category == 6;
                if (!found || !(fromDb || fromRtu)) ++wrong;
                ++lookups;
            }
        });
    }
    for (int swap = 0; swap < 40 && !HasFailure(); ++swap) {
        int seen = lookups;
        // Waits for at least one more finished lookup before each swap, so the replacements are
        // spread among running lookups instead of all happening before the threads start.
        EXPECT_TRUE(WaitFor([&] { return lookups > seen; }));
        // Begins with the second file because the first is already loaded, so each round changes
        // the category. Until LoadRtu below finishes, lookups may be answered by the database,
        // which is why both sources are accepted.
        EXPECT_TRUE(m_cache.LoadDatabase(swap % 2 == 0 ? second : first));
        EXPECT_TRUE(OrvexTest::WriteRtu(rtu, {RtuOf("example.com/a", 6)}));
        EXPECT_TRUE(m_cache.LoadRtu(rtu, swap));
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Orvex
