// The URL database update cycle end to end: the fake service answers "geturlfile", nginx serves
// the files, the real xdelta3 applies patches made from generated databases. The tests that need
// nginx carry "NativeOnly" in their names; the threaded ones carry "Threaded".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/LogSink.h"
#include "engine/FileTask.h"
#include "engine/Threadpool.h"
#include "orvex/FileUtil.h"
#include "orvex/Poll.h"
#include "tests/engine/OffLoopGate.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LockHolder.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/PatchTimeLimit.h"
#include "tests/support/UpdateCycleFixture.h"
#include "tests/support/WaitFor.h"
#include "tests/url/UrlUpdateFixture.h"
#include "url/TldCache.h"

namespace OrvexTest {
namespace {

using Orvex::UrlCache;
using Orvex::UrlDbManager;

const char kFull100[] = "full_ovdb_5.100.db";

class UrlDbManagerTest : public UpdateCycleTest {
  protected:
    static void SetUpTestSuite() { Orvex::TldCache::Instance().LoadSuffixList(""); }

    UrlDbManagerTest() : m_updates(m_service) {}

    Orvex::ConfigData Config() const override {
        Orvex::ConfigData data = BaseConfig();
        data.EnableUrl = 1;
        // Cycles are started by the tests; the background loop has a test of its own.
        data.EnableUrlDb = 0;
        data.EnableUrlRtu = 1;
        data.UrlDatabaseType = 5;
        return data;
    }

    void ForgetState() override {
        // A test that failed mid-cycle must not hold the flag for the next one.
        UrlDbManager::Instance().Shutdown();
        UrlCache::Instance().Clear();
    }

    // Runs one cycle to its end.
    void Cycle(bool existing = false) {
        UrlDbManager& manager = UrlDbManager::Instance();
        RunCycle([&] { return existing ? Orvex::UrlLoadExisting() : Orvex::UrlCheckForUpdate(); },
                 [&] { return !manager.IsActive(); });
    }

    // Puts bytes on nginx under dir/name; the answer's entry for it.
    UpdateFile Publish(const std::string& name, const std::string& bytes, int order = 0,
                       const std::string& dir = "db") {
        return UpdateFile{name, Md5Hex(bytes), Serve(dir, name, bytes), order};
    }
    UpdateFile PublishRtu(const std::string& name, const std::string& bytes, int order) {
        UpdateFile file = Publish(name, bytes, order, "rtu");
        file.location += "?device=1";
        return file;
    }

    // The database in use as a cycle would have left it, without asking the service.
    void Install(const std::string& name, const std::string& bytes) {
        std::string path = m_dbDir + "/" + name;
        ASSERT_TRUE(WriteBytes(path, bytes));
        ASSERT_TRUE(UrlCache::Instance().LoadDatabase(path));
    }

    UrlUpdateService m_updates;
    DatabaseMaker m_maker;
};

class UrlDbManagerNativeOnly : public UrlDbManagerTest {};

TEST_P(UrlDbManagerNativeOnly, AFullFileThenAPatchChainThenRtuFiles) {
    const std::string v100 =
        m_maker.Database({DbRow("example.com/a", 4), DbRow("example.com/b", 5)});
    const std::string v101 = m_maker.Database(
        {DbRow("example.com/a", 6), DbRow("example.com/b", 5), DbRow("example.com/c", 7)});
    const std::string v102 =
        m_maker.Database({DbRow("example.com/a", 8), DbRow("example.com/c", 7)});

    m_updates.Set({{Publish(kFull100, v100)}, Md5Hex(v100), {}});
    Cycle(true);
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));
    DatabaseState state = InUse();
    EXPECT_EQ(DbFile(kFull100), state.file);
    EXPECT_EQ(5, state.major);
    EXPECT_EQ(100, state.minor);
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));

    const std::string rtu7 = m_maker.Rtu({RtuOf("example.com/d", 9)});
    const std::string rtu8 = m_maker.Rtu({RtuOf("example.com/e", 10), RtuOf("example.com/a", 11)});
    m_updates.Set({{Publish("part_ovdb_5.101.db", m_maker.Patch(v100, v101), 1),
                    Publish("part_ovdb_5.102.db", m_maker.Patch(v101, v102), 2)},
                   Md5Hex(v102),
                   {PublishRtu("url_8.txt", rtu8, 8), PublishRtu("url_7.txt", rtu7, 7)}});
    Cycle();
    // The parts, the intermediate file, the old database and the RTU files are gone.
    EXPECT_EQ(DirectorySnapshot({{"full_ovdb_5.102.db", v102}}), Snapshot(m_dbDir));
    state = InUse();
    EXPECT_EQ(DbFile("full_ovdb_5.102.db"), state.file);
    EXPECT_EQ(102, state.minor);
    EXPECT_EQ(8, state.rtu) << "the RTU files were loaded in their order";
    int32_t major = 0, minor = 0, update = 0;
    EXPECT_TRUE(Orvex::GetUrlDatabaseVersion(major, minor, update));
    EXPECT_EQ((std::vector<int32_t>{5, 102, 8}), (std::vector<int32_t>{major, minor, update}));
    char name[4096];
    EXPECT_TRUE(Orvex::GetUrlFileName(name, sizeof name));
    EXPECT_EQ(DbFile("full_ovdb_5.102.db"), name);
    std::string access = m_nginx.AccessLog();
    EXPECT_LT(access.find("url_7.txt"), access.find("url_8.txt"));
    EXPECT_EQ(std::make_pair(3, 11), LocalAnswer("http://example.com/a"));
    EXPECT_EQ(std::make_pair(3, 9), LocalAnswer("http://example.com/d"));
    EXPECT_EQ(std::make_pair(3, 10), LocalAnswer("http://example.com/e"));
    EXPECT_EQ(std::make_pair(4, 7), LocalAnswer("http://example.com/c"));
    EXPECT_EQ(std::make_pair(5, 0), LocalAnswer("http://example.com/b"));

    m_updates.Set({});
    Cycle();
    EXPECT_EQ((std::vector<std::string>{"5|0|0|0", "5|5|100|0", "5|5|102|8"}),
              m_updates.LocalDbs());
    EXPECT_EQ(DirectorySnapshot({{"full_ovdb_5.102.db", v102}}), Snapshot(m_dbDir));
}

// Sound by either digest of the answer: the database it makes ("new_md5") or the file's own.
TEST_P(UrlDbManagerNativeOnly, LoadExistingUsesASoundFileOnDiskWithoutDownloadingIt) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    const struct {
        const char* name;
        std::string md5;
        std::string newMd5;
    } cases[] = {
        {"both digests", Md5Hex(v100), Md5Hex(v100)},
        {"without new_md5", Md5Hex(v100), ""},
        {"by new_md5 alone", Md5Hex("another file"), Md5Hex(v100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Config());
        ASSERT_TRUE(WriteBytes(DbFile(kFull100), v100));
        ASSERT_TRUE(WriteBytes(DbFile("full_ovdb_5.099.db"), "an older database"));
        ASSERT_TRUE(WriteBytes(DbFile("other.txt"), "not a database file"));
        UpdateFile announced{kFull100, c.md5, m_nginx.Url("db/not-there"), 0};
        m_updates.Set({{announced},
                       c.newMd5,
                       {PublishRtu("url_3.txt", m_maker.Rtu({RtuOf("example.com/r", 12)}), 3)}});
        Cycle(true);
        EXPECT_EQ(std::string::npos, m_nginx.AccessLog().find("not-there")) << "nothing downloaded";
        EXPECT_EQ(DirectorySnapshot({{kFull100, v100}, {"other.txt", "not a database file"}}),
                  Snapshot(m_dbDir));
        EXPECT_EQ(DbFile(kFull100), InUse().file);
        EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
        EXPECT_EQ(std::make_pair(3, 12), LocalAnswer("http://example.com/r"));
    }
}

TEST_P(UrlDbManagerNativeOnly, LoadExistingReplacesADifferingFileOnlyWithASoundDownload) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    ASSERT_TRUE(WriteBytes(DbFile(kFull100), "damaged on disk"));
    UpdateFile broken = Publish(kFull100, "a broken download");
    m_updates.Set({{broken}, Md5Hex(v100), {}});
    Cycle(true);
    EXPECT_EQ(DirectorySnapshot({{kFull100, "damaged on disk"}}), Snapshot(m_dbDir))
        << "a download that does not verify replaces nothing";
    EXPECT_FALSE(InUse().loaded);

    m_updates.Set({{Publish(kFull100, v100)}, Md5Hex(v100), {}});
    Cycle(true);
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
}

// Every way a cycle can fail, with the database loaded: the database in use and every file on
// disk stay as they were.
TEST_P(UrlDbManagerNativeOnly, FailuresLeaveTheDatabaseAndTheDiskAsTheyWere) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    const std::string v101 = m_maker.Database({DbRow("example.com/a", 6)});
    const std::string v102 = m_maker.Database({DbRow("example.com/a", 8)});
    const std::string patch101 = m_maker.Patch(v100, v101);
    const std::string patch102 = m_maker.Patch(v101, v102);
    const std::string wrong = Md5Hex("something else");
    std::string failing = m_root.Write("failing-xdelta3", "#!/bin/sh\necho failing >&2\nexit 1\n");
    chmod(failing.c_str(), 0755);
    std::string hanging = m_root.Write("hanging-xdelta3", "#!/bin/sh\nexec sleep 600\n");
    chmod(hanging.c_str(), 0755);
    // Records of four codes each, all of one size: a database of five and one of four differ by
    // one record (and nothing else, their header counts having one digit). Cut by one record,
    // the file is still large enough for the count its header gives.
    std::vector<UrlDbRow> rows;
    for (const char* text :
         {"example.com/a", "example.com/b", "example.com/c", "example.com/d", "example.com/e"}) {
        UrlDbRow row = DbRow(text, 6);
        row.cats = {{6, 90}, {7, 80}, {8, 70}, {9, 60}};
        rows.push_back(row);
    }
    const std::string five = m_maker.Database(rows);
    rows.pop_back();
    const size_t recordBytes = five.size() - m_maker.Database(rows).size();
    // Exits 0 with the file it made cut at its last record boundary.
    std::string cutting = WriteScript(
        m_root, "cutting-xdelta3",
        "xdelta3 \"$@\" || exit 1\ntruncate -s -" + std::to_string(recordBytes) + " \"$5\"");
    UpdateFile partThree = Publish("part_ovdb_5.106.db", m_maker.Patch(v100, five), 1);
    UpdateFile partNoHeader =
        Publish("part_ovdb_5.107.db", m_maker.Patch(v100, "not a database\n"), 1);
    // Long enough for the real xdelta3 of the other cases.
    PatchTimeLimit limit(std::chrono::seconds(3));

    UpdateFile full101 = Publish("full_ovdb_5.101.db", v101);
    UpdateFile missing101{"full_ovdb_5.101.db", Md5Hex(v101), m_nginx.Url("db/absent"), 0};
    UpdateFile fullWrongMd5 = full101;
    fullWrongMd5.md5 = wrong;
    UpdateFile unloadable = Publish("full_ovdb_5.103.db", "not a database\n");
    UpdateFile part101 = Publish("part_ovdb_5.101.db", patch101, 1);
    UpdateFile part102 = Publish("part_ovdb_5.102.db", patch102, 2);
    UpdateFile missingPart{"part_ovdb_5.101.db", Md5Hex(patch101), m_nginx.Url("db/absent"), 1};
    UpdateFile partWrongMd5 = part101;
    partWrongMd5.md5 = wrong;
    UpdateFile garbagePart = Publish("part_ovdb_5.104.db", "no delta in here", 1);
    UpdateFile garbageSecond = Publish("part_ovdb_5.105.db", "no delta either", 2);

    struct Case {
        const char* name;
        UpdateAnswer answer;
        std::string xdelta3;
        bool versionReset;  // the next check asks for a full database
        std::string logged;
    };
    const Case cases[] = {
        {"full file not found",
         {{missing101}, Md5Hex(v101), {}},
         "",
         false,
         "Unable to download database full_ovdb_5.101.db"},
        {"full file MD5 differs",
         {{fullWrongMd5}, Md5Hex(v101), {}},
         "",
         false,
         "Checksum verification for full_ovdb_5.101.db, removing file"},
        {"full file differs from new_md5",
         {{full101}, wrong, {}},
         "",
         false,
         "checksum error on file full_ovdb_5.101.db"},
        {"full file that does not load",
         {{unloadable}, Md5Hex("not a database\n"), {}},
         "",
         false,
         "Version format not found"},
        {"patch part not found",
         {{missingPart}, Md5Hex(v101), {}},
         "",
         false,
         "Unable to download database part_ovdb_5.101.db"},
        {"patch part MD5 differs",
         {{partWrongMd5}, Md5Hex(v101), {}},
         "",
         false,
         "Checksum verification for part_ovdb_5.101.db, removing file"},
        {"patch that xdelta3 rejects",
         {{garbagePart}, Md5Hex(v101), {}},
         "",
         true,
         "Patch program xdelta3 failed"},
        {"second part of a chain rejected",
         {{part101, garbageSecond}, Md5Hex(v102), {}},
         "",
         true,
         "Patch program xdelta3 failed"},
        {"patch program missing",
         {{part101}, Md5Hex(v101), {}},
         m_root.File("no-xdelta3"),
         true,
         "Cannot run patch program"},
        {"patch program fails",
         {{part101}, Md5Hex(v101), {}},
         failing,
         true,
         "failing-xdelta3: failing"},
        {"patch program hangs",
         {{part101}, Md5Hex(v101), {}},
         hanging,
         true,
         "hanging-xdelta3 ran longer than 3.0 seconds"},
        {"patched file cut at a record boundary, no new_md5",
         {{partThree}, "", {}},
         cutting,
         true,
         "does not end with the last record its header announces"},
        {"patched file without a header, no new_md5",
         {{partNoHeader}, "", {}},
         "",
         true,
         "Version format not found"},
        {"patched file differs from new_md5",
         {{part101, part102}, wrong, {}},
         "",
         true,
         "checksum error on file full_ovdb_5.102.db"},
        {"RTU files not found or differing",
         {{},
          "",
          {UpdateFile{"", Md5Hex("x"), m_nginx.Url("rtu/absent.txt"), 4},
           [&] {
               UpdateFile rtu = PublishRtu("url_5.txt", m_maker.Rtu({RtuOf("r.com/", 3)}), 5);
               rtu.md5 = wrong;
               return rtu;
           }()}},
         "",
         false,
         "Checksum verification for url_5.txt failed"},
    };
    Install(kFull100, v100);
    ASSERT_TRUE(WriteBytes(DbFile("other.txt"), "kept"));
    const DirectorySnapshot before = Snapshot(m_dbDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Orvex::ConfigData data = Config();
        if (!c.xdelta3.empty()) data.XDelta3Path = c.xdelta3;
        Restart(data);
        ASSERT_TRUE(UrlCache::Instance().LoadDatabase(DbFile(kFull100)));
        m_updates.Set(c.answer);
        {
            CapturedLog log(3);
            Cycle();
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        EXPECT_EQ(before, Snapshot(m_dbDir));
        DatabaseState state = InUse();
        EXPECT_EQ(DbFile(kFull100), state.file);
        EXPECT_EQ(c.versionReset ? 0 : 100, state.minor);
        EXPECT_EQ(0, state.rtu);
        EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));

        m_updates.Set({});
        Cycle();
        EXPECT_EQ(c.versionReset ? "5|0|0|0" : "5|5|100|0", m_updates.LocalDbs().back());
    }
}

// An RTU file that fails leaves the later ones to load, a later file's entry of a URL replacing
// an earlier one, but the version stays below the failed file, so that the next check fetches it
// again.
TEST_P(UrlDbManagerNativeOnly, AFailedRtuLeavesTheLaterOnesToLoadAndIsFetchedAgain) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    const std::string rtu7 = m_maker.Rtu({RtuOf("example.com/g", 14)});
    UpdateFile good7 = PublishRtu("url_7.txt", rtu7, 7);
    UpdateFile absent7{"", Md5Hex(rtu7), m_nginx.Url("rtu/absent.txt"), 7};
    UpdateFile wrongSum7 = good7;
    wrongSum7.md5 = Md5Hex("not the file");
    UpdateFile rtu8 = PublishRtu(
        "url_8.txt", m_maker.Rtu({RtuOf("example.com/b", 9), RtuOf("example.com/f", 13)}), 8);
    const struct {
        const char* name;
        UpdateFile failing;
        const char* logged;
    } cases[] = {
        {"download fails", absent7, "Unable to download database"},
        {"MD5 differs", wrongSum7, "Checksum verification for url_7.txt failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Config());
        Install(kFull100, v100);
        m_updates.Set(
            {{}, "", {PublishRtu("url_6.txt", m_maker.Rtu({RtuOf("example.com/f", 3)}), 6)}});
        Cycle();
        ASSERT_EQ(6, InUse().rtu);

        m_updates.Set({{}, "", {c.failing, rtu8}});
        {
            CapturedLog log(1);
            Cycle();
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        EXPECT_EQ(std::make_pair(3, 9), LocalAnswer("http://example.com/b"));
        EXPECT_EQ(std::make_pair(3, 13), LocalAnswer("http://example.com/f"))
            << "the later file corrects the earlier one";
        EXPECT_EQ(6, InUse().rtu) << "the claim stops below the failed file";
        EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));

        m_updates.Set({{}, "", {good7, rtu8}});
        Cycle();
        EXPECT_EQ("5|5|100|6", m_updates.LocalDbs().back());
        EXPECT_EQ(std::make_pair(3, 14), LocalAnswer("http://example.com/g"));
        EXPECT_EQ(std::make_pair(3, 13), LocalAnswer("http://example.com/f"));
        EXPECT_EQ(8, InUse().rtu);
    }
}

// UrlLoadExisting while idle, with RTU data loaded: the file in use named again keeps its table
// (what the request claimed), and the answer's RTU files go on from there; another file on disk
// replaces the database with an empty table, so the answer's RTU files, which follow the claimed
// number, are dropped and the next check asks from 0.
TEST_P(UrlDbManagerNativeOnly, ALoadExistingWhileIdleNeverClaimsRtuDataTheTableLacks) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    const std::string v101 = m_maker.Database({DbRow("example.com/a", 6)});
    const char kFull101[] = "full_ovdb_5.101.db";
    UpdateFile rtu7 = PublishRtu("url_7.txt", m_maker.Rtu({RtuOf("example.com/g", 14)}), 7);
    UpdateFile rtu8 = PublishRtu("url_8.txt", m_maker.Rtu({RtuOf("example.com/h", 15)}), 8);
    UpdateFile on100{kFull100, Md5Hex(v100), m_nginx.Url("db/not-there"), 0};
    UpdateFile on101{kFull101, Md5Hex(v101), m_nginx.Url("db/not-there"), 0};

    m_updates.Set({{Publish(kFull100, v100)}, Md5Hex(v100), {rtu7}});
    Cycle(true);
    ASSERT_EQ(7, InUse().rtu);

    m_updates.Set({{on100}, Md5Hex(v100), {rtu8}});
    Cycle(true);
    EXPECT_EQ("5|5|100|7", m_updates.LocalDbs().back());
    EXPECT_EQ(std::make_pair(3, 14), LocalAnswer("http://example.com/g")) << "the table is kept";
    EXPECT_EQ(std::make_pair(3, 15), LocalAnswer("http://example.com/h"));
    EXPECT_EQ(8, InUse().rtu);
    EXPECT_EQ(std::string::npos, m_nginx.AccessLog().find("not-there")) << "nothing downloaded";

    ASSERT_TRUE(WriteBytes(DbFile(kFull101), v101));
    m_updates.Set({{on101},
                   Md5Hex(v101),
                   {PublishRtu("url_9.txt", m_maker.Rtu({RtuOf("example.com/i", 16)}), 9)}});
    Cycle(true);
    EXPECT_EQ("5|5|100|8", m_updates.LocalDbs().back());
    DatabaseState state = InUse();
    EXPECT_EQ(DbFile(kFull101), state.file);
    EXPECT_EQ(0, state.rtu);
    EXPECT_EQ(std::make_pair(4, 6), LocalAnswer("http://example.com/a"));
    EXPECT_EQ(std::make_pair(5, 0), LocalAnswer("http://example.com/i"))
        << "RTU data that followed the old claim is not loaded";
    EXPECT_EQ(DirectorySnapshot({{kFull101, v101}}), Snapshot(m_dbDir));

    m_updates.Set({});
    Cycle();
    EXPECT_EQ("5|5|101|0", m_updates.LocalDbs().back());
}

// The RTU numbers of an answer against the RTU version in use. A number missing from the list
// keeps the version below it, so that the next check asks for it, while the items after it
// answer meanwhile; a number at or below the version is not fetched, so that an older entry never
// comes back over a correction.
TEST_P(UrlDbManagerNativeOnly, RtuNumbersNeverPassAGapNorGoBack) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    constexpr int kNumbers = 4;
    // Each file adds a URL of its own and says again what example.com/x is.
    std::vector<UpdateFile> rtu(kNumbers + 1);
    for (int n = 1; n <= kNumbers; ++n) {
        const std::string number = std::to_string(n);
        rtu[n] = PublishRtu(
            "url_" + number + ".txt",
            m_maker.Rtu({RtuOf("example.com/n" + number, 20 + n), RtuOf("example.com/x", 30 + n)}),
            n);
    }
    auto listing = [&](const std::vector<int>& numbers) {
        UpdateAnswer answer;
        for (int n : numbers) answer.rtus.push_back(rtu[n]);
        return answer;
    };
    // What the local data answer once the numbers are applied, the highest one's entry of x last.
    auto expectApplied = [&](const std::vector<int>& numbers) {
        int highest = 0;
        for (int n = 1; n <= kNumbers; ++n) {
            const bool applied = std::find(numbers.begin(), numbers.end(), n) != numbers.end();
            const std::string url = "http://example.com/n" + std::to_string(n);
            EXPECT_EQ(applied ? std::make_pair(3, 20 + n) : std::make_pair(5, 0),
                      LocalAnswer(url.c_str()))
                << url;
            if (applied) highest = n;
        }
        EXPECT_EQ(std::make_pair(3, 30 + highest), LocalAnswer("http://example.com/x"));
        EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
    };
    const struct {
        const char* name;
        std::vector<int> before;  // applied by a cycle from RTU version 0
        std::vector<int> offered;
        std::vector<int> fetched;
        int32_t version;
        const char* logged;
    } cases[] = {
        {"a number missing from the list", {}, {1, 3}, {1, 3}, 1, "stays at 1"},
        {"a number missing above the version", {1}, {2, 4}, {2, 4}, 2, "stays at 2"},
        {"a number missing right above the version", {1}, {4}, {4}, 1, "stays at 1"},
        {"a number listed again", {1, 2}, {1}, {}, 2, "Skipping URL RTU 1"},
        {"numbers listed again before a new one", {1, 2}, {1, 2, 3}, {3}, 3, "Skipping URL RTU 2"},
        {"a number listed again before a gap", {1}, {1, 2, 4}, {2, 4}, 2, "Skipping URL RTU 1"},
        {"a number listed again after a gap", {1, 2}, {2, 4}, {4}, 2, "Skipping URL RTU 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Config());
        Install(kFull100, v100);
        if (!c.before.empty()) {
            m_updates.Set(listing(c.before));
            Cycle();
            ASSERT_EQ(c.before.back(), InUse().rtu);
        }

        m_updates.Set(listing(c.offered));
        size_t logged = m_nginx.AccessLog().size();
        {
            CapturedLog log(3);
            Cycle();
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        const std::string access = m_nginx.AccessLog().substr(logged);
        for (int n = 1; n <= kNumbers; ++n) {
            const bool fetched =
                std::find(c.fetched.begin(), c.fetched.end(), n) != c.fetched.end();
            EXPECT_EQ(fetched,
                      access.find("url_" + std::to_string(n) + ".txt") != std::string::npos)
                << "RTU " << n;
        }
        EXPECT_EQ(c.version, InUse().rtu);
        std::vector<int> applied = c.before;
        applied.insert(applied.end(), c.fetched.begin(), c.fetched.end());
        std::sort(applied.begin(), applied.end());
        expectApplied(applied);
        EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));

        // The service lists what follows the version asked with: the gap is fetched now.
        std::vector<int> rest;
        for (int n = c.version + 1; n <= kNumbers; ++n) rest.push_back(n);
        m_updates.Set(listing(rest));
        Cycle();
        EXPECT_EQ("5|5|100|" + std::to_string(c.version), m_updates.LocalDbs().back());
        EXPECT_EQ(kNumbers, InUse().rtu);
        expectApplied({1, 2, 3, 4});
    }
}

// The database in use named again, by a start-up cycle or a check, with or without "new_md5":
// held by either digest, it is neither downloaded nor loaded again, and the RTU items applied to
// it (an added URL, a changed category, a deletion) go on answering.
TEST_P(UrlDbManagerNativeOnly, TheDatabaseInUseNamedAgainKeepsItsRtuData) {
    const std::string v100 =
        m_maker.Database({DbRow("example.com/a", 4), DbRow("example.com/b", 5)});
    UpdateFile served = Publish(kFull100, v100);
    RtuRow deletion;
    deletion.text = "example.com/b";
    const std::vector<UpdateFile> applied = {
        PublishRtu("url_1.txt", m_maker.Rtu({RtuOf("example.com/added", 21)}), 1),
        PublishRtu("url_2.txt", m_maker.Rtu({RtuOf("example.com/a", 22), deletion}), 2)};
    UpdateFile third = PublishRtu("url_3.txt", m_maker.Rtu({RtuOf("example.com/third", 23)}), 3);
    UpdateFile otherMd5 = served;
    otherMd5.md5 = Md5Hex("not the file");
    const struct {
        const char* name;
        bool existing;  // UrlLoadExisting, else UrlCheckForUpdate
        UpdateFile file;
        std::string newMd5;
    } cases[] = {
        {"start-up, without new_md5", true, served, ""},
        {"start-up, with new_md5", true, served, served.md5},
        {"start-up, by new_md5 alone", true, otherMd5, served.md5},
        {"check, without new_md5", false, served, ""},
        {"check, with new_md5", false, served, served.md5},
        {"check, by new_md5 alone", false, otherMd5, served.md5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Config());
        Install(kFull100, v100);
        m_updates.Set({{}, "", applied});
        Cycle();
        ASSERT_EQ(2, InUse().rtu);

        m_updates.Set({{c.file}, c.newMd5, {third}});
        const size_t logged = m_nginx.AccessLog().size();
        Cycle(c.existing);
        EXPECT_EQ(std::string::npos, m_nginx.AccessLog().find(kFull100, logged))
            << "the file in use is not downloaded";
        EXPECT_EQ("5|5|100|2", m_updates.LocalDbs().back());
        DatabaseState state = InUse();
        EXPECT_EQ(DbFile(kFull100), state.file);
        EXPECT_EQ((std::vector<int32_t>{5, 100, 3}),
                  (std::vector<int32_t>{state.major, state.minor, state.rtu}));
        EXPECT_EQ(std::make_pair(3, 21), LocalAnswer("http://example.com/added"));
        EXPECT_EQ(std::make_pair(3, 22), LocalAnswer("http://example.com/a"));
        EXPECT_EQ(std::make_pair(3, 0), LocalAnswer("http://example.com/b"));
        EXPECT_EQ(std::make_pair(3, 23), LocalAnswer("http://example.com/third"));
        EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));

        m_updates.Set({});
        Cycle();
        EXPECT_EQ("5|5|100|3", m_updates.LocalDbs().back());
    }
}

// In event mode the sum of the database in use that a check's answer names again is computed
// beside the host's loop. Its file, already read into memory, is made a pipe here that gives
// the file's bytes only once the loop has ticked while the check waits on it.
TEST_P(UrlDbManagerNativeOnly, TheSumOfTheDatabaseInUseIsTakenBesideTheLoopThreaded) {
    if (GetParam() != CycleMode::Event) GTEST_SKIP() << "only the event loop is the host's";
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    Install(kFull100, v100);
    const std::string path = DbFile(kFull100);
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    const UpdateFile served = Publish(kFull100, v100);
    m_updates.Set({{served}, served.md5, {}});
    std::atomic<int> ticks{0};
    const int timer = m_poll.CreateTimer(
        2, [](void* arg, int) { ++*static_cast<std::atomic<int>*>(arg); }, &ticks, true);
    bool loopRan = false;
    std::thread writer([&] {
        int fd = -1;
        // Opened without waiting once the check has the pipe open to read it.
        if (!WaitFor([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
            return;
        const int seen = ticks.load();
        loopRan = WaitFor([&] { return ticks.load() > seen + 2; });
        fcntl(fd, F_SETFL, 0);
        for (size_t sent = 0; sent < v100.size();) {
            const ssize_t put = write(fd, v100.data() + sent, v100.size() - sent);
            if (put <= 0) break;
            sent += static_cast<size_t>(put);
        }
        close(fd);
    });
    const size_t logged = m_nginx.AccessLog().size();
    Cycle();
    writer.join();
    m_poll.DestroyTimer(timer);
    EXPECT_TRUE(loopRan) << "the host's loop waited for the sum";
    EXPECT_EQ(std::string::npos, m_nginx.AccessLog().find(kFull100, logged))
        << "the file in use is not downloaded";
    EXPECT_EQ(DbFile(kFull100), InUse().file);
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
}

TEST_P(UrlDbManagerNativeOnly, WithRtuOffNoRtuFileIsFetched) {
    Orvex::ConfigData data = Config();
    data.EnableUrlRtu = 0;
    Restart(data);
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    m_updates.Set({{Publish(kFull100, v100)},
                   Md5Hex(v100),
                   {PublishRtu("url_8.txt", m_maker.Rtu({RtuOf("example.com/b", 9)}), 8)}});
    Cycle();
    EXPECT_EQ(std::string::npos, m_nginx.AccessLog().find("url_8.txt"));
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
    EXPECT_EQ(0, InUse().rtu);
}

// Names that would write outside the database directory or be read as an option end the cycle
// before anything is downloaded.
TEST_P(UrlDbManagerNativeOnly, UnsafeNamesEndTheCycleBeforeAnyDownload) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    Install(kFull100, v100);
    UpdateFile served =
        Publish("full_ovdb_5.101.db", m_maker.Database({DbRow("example.com/a", 6)}));
    UpdateFile rtu = PublishRtu("url_8.txt", m_maker.Rtu({RtuOf("example.com/b", 9)}), 8);
    auto file = [&](const std::string& name) {
        UpdateFile named = served;
        named.name = name;
        return UpdateAnswer{{named}, served.md5, {rtu}};
    };
    const struct {
        const char* name;
        UpdateAnswer answer;
    } cases[] = {
        {"empty file name", file("")},
        {"absolute file name", file(m_root.File("escaped.db"))},
        {"file name with a directory", file("sub/full_ovdb_5.101.db")},
        {"parent directory", file("../full_ovdb_5.101.db")},
        {"just dots", file("..")},
        {"an option", file("-rf")},
        {"a control character", file("full_ovdb\n5.101.db")},
        {"a staging name", file("full_ovdb_5.101.db.download")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_updates.Set(c.answer);
        ExpectRefusedBeforeAnyDownload([&] { Cycle(); }, "Refusing URL");
        EXPECT_EQ(DbFile(kFull100), InUse().file);
    }
    // The cycle after them works.
    m_updates.Set({{served}, served.md5, {rtu}});
    Cycle();
    EXPECT_EQ(std::make_pair(4, 6), LocalAnswer("http://example.com/a"));
    EXPECT_EQ(std::make_pair(3, 9), LocalAnswer("http://example.com/b"));
}

// The frame address of each "Downloading URL RTU" line, by a syslog sink on the cycle's thread.
std::vector<uintptr_t> g_rtuDownloadFrames;

void RecordRtuDownloadFrame(int /*priority*/, const char* format, va_list /*args*/) {
    if (strncmp(format, "Downloading URL RTU", 19) == 0) {
        g_rtuDownloadFrames.push_back(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    }
}

// Without a pool and a poller each download completes inside its Submit; the cycle still starts
// every download from the same depth of the stack, whatever the number of items.
TEST_P(UrlDbManagerNativeOnly, ManyRtuItemsDoNotDeepenTheStack) {
    if (GetParam() != CycleMode::Sync) GTEST_SKIP() << "only a synchronous cycle nests";
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    Install(kFull100, v100);
    constexpr int kItems = 40;
    UpdateAnswer answer;
    for (int i = 1; i <= kItems; ++i) {
        const std::string host = "example.com/r" + std::to_string(i);
        answer.rtus.push_back(
            PublishRtu("url_" + std::to_string(i) + ".txt", m_maker.Rtu({RtuOf(host, 9)}), i));
    }
    m_updates.Set(answer);
    g_rtuDownloadFrames.clear();
    {
        CapturedLog log(3);
        Orvex::OpenLogFile("syslog");
        Orvex::SyslogSink previous = Orvex::SetSyslogSink(&RecordRtuDownloadFrame);
        Cycle();
        Orvex::SetSyslogSink(previous);
    }
    ASSERT_EQ(static_cast<size_t>(kItems), g_rtuDownloadFrames.size());
    auto range = std::minmax_element(g_rtuDownloadFrames.begin(), g_rtuDownloadFrames.end());
    EXPECT_EQ(*range.first, *range.second) << "the stack grew by " << *range.second - *range.first
                                           << " bytes over " << kItems << " items";
    EXPECT_EQ(kItems, InUse().rtu);
    EXPECT_EQ(std::make_pair(3, 9), LocalAnswer("http://example.com/r1"));
}

// An RTU item whose name is unusable fails on its own when its turn comes: the database step and
// the other RTU files go on, and nothing is fetched or written for it; the RTU version stays
// below it, as below any failed item.
TEST_P(UrlDbManagerNativeOnly, AnUnusableRtuNameFailsOnlyItsItem) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    Install(kFull100, v100);
    const std::string v101 = m_maker.Database({DbRow("example.com/a", 6)});
    UpdateFile served = Publish("full_ovdb_5.101.db", v101);
    UpdateFile rtu = PublishRtu("url_8.txt", m_maker.Rtu({RtuOf("example.com/b", 9)}), 8);
    const std::string base = m_nginx.Url("rtu/");
    const struct {
        const char* name;
        std::string location;
    } cases[] = {
        {"RTU location ending in ..", base + ".."},
        {"RTU location ending in /", base},
        {"RTU location without a path", "url_6.txt"},
        {"RTU name that is an option", base + "-x?y=1"},
        {"RTU name with a control character", base + "a\x01"
                                                     "b.txt"},
    };
    const std::vector<std::string> rootBefore = DirectoryEntries(m_root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Orvex::ConfigData data = Config();
        Restart(data);
        Install(kFull100, v100);
        UpdateFile bad = rtu;
        bad.location = c.location;
        bad.order = 7;
        m_updates.Set({{served}, served.md5, {bad, rtu}});
        size_t requests = NginxRequests();
        CapturedLog log(1);
        Cycle();
        EXPECT_TRUE(log.Contains("Refusing URL RTU file")) << log.Text();
        EXPECT_EQ(requests + 2, NginxRequests()) << "the database file and the good RTU file";
        EXPECT_EQ(DirectorySnapshot({{"full_ovdb_5.101.db", v101}}), Snapshot(m_dbDir));
        EXPECT_EQ(rootBefore, DirectoryEntries(m_root.path()));
        EXPECT_EQ(DbFile("full_ovdb_5.101.db"), InUse().file);
        EXPECT_EQ(0, InUse().rtu) << "the claim stops below the refused item";
        EXPECT_EQ(std::make_pair(4, 6), LocalAnswer("http://example.com/a"));
        EXPECT_EQ(std::make_pair(3, 9), LocalAnswer("http://example.com/b"));
    }
}

// At start-up too: the sound file on disk loads although an RTU item of the answer is unusable.
TEST_P(UrlDbManagerNativeOnly, LoadExistingLoadsTheFileOnDiskBesideAnUnusableRtuName) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    ASSERT_TRUE(WriteBytes(DbFile(kFull100), v100));
    UpdateFile announced{kFull100, Md5Hex(v100), m_nginx.Url("db/not-there"), 0};
    UpdateFile unusable{"", Md5Hex("x"), m_nginx.Url("rtu/"), 4};
    m_updates.Set(
        {{announced},
         Md5Hex(v100),
         {unusable, PublishRtu("url_5.txt", m_maker.Rtu({RtuOf("example.com/r", 12)}), 5)}});
    Cycle(true);
    EXPECT_EQ(DbFile(kFull100), InUse().file);
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
    EXPECT_EQ(std::make_pair(3, 12), LocalAnswer("http://example.com/r"));
}

// A full file sent under the name of the database in use loads from its staging name and takes
// the name only once it has loaded; one that does not load leaves the file in use untouched.
TEST_P(UrlDbManagerNativeOnly, AFullFileUnderTheNameInUseReplacesItOnlyOnceLoaded) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    Install(kFull100, v100);
    const std::string unloadable = "ovdb version_2.0.0 2026-12-31 3\n1\tNews\n";
    m_updates.Set({{Publish(kFull100, unloadable)}, Md5Hex(unloadable), {}});
    Cycle();
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));
    EXPECT_EQ(DbFile(kFull100), InUse().file);
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));

    const std::string fresh = m_maker.Database({DbRow("example.com/a", 7)});
    m_updates.Set({{Publish(kFull100, fresh)}, Md5Hex(fresh), {}});
    Cycle();
    EXPECT_EQ(DirectorySnapshot({{kFull100, fresh}}), Snapshot(m_dbDir));
    EXPECT_EQ(DbFile(kFull100), InUse().file);
    EXPECT_EQ(std::make_pair(4, 7), LocalAnswer("http://example.com/a"));
}

// A database file whose records the loader cannot find (no "999" line) is not installed, and
// the database in use and its file stay.
TEST_P(UrlDbManagerNativeOnly, AFileWithoutReadableRecordsReplacesNothing) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    Install(kFull100, v100);
    std::string broken = m_maker.Database({DbRow("example.com/a", 6), DbRow("example.com/b", 6)});
    broken.erase(broken.find("999\n"), 4);
    m_updates.Set({{Publish("full_ovdb_5.101.db", broken)}, Md5Hex(broken), {}});
    Cycle();
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));
    EXPECT_EQ(DbFile(kFull100), InUse().file);
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
}

// The staging files that a crash or a power cut left, of both cycles, go at the start-up; the
// database file and every other file stay.
TEST_P(UrlDbManagerNativeOnly, LoadExistingRemovesWhatACrashLeftHalfWritten) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    ASSERT_TRUE(WriteBytes(DbFile(kFull100), v100));
    ASSERT_TRUE(WriteBytes(DbFile("other.txt"), "kept"));
    ASSERT_TRUE(WriteBytes(DbFile("notes.download.txt"), "not a staging file"));
    for (const std::string& name : StagingLeftovers()) ASSERT_TRUE(WriteBytes(DbFile(name), "x"));
    UpdateFile announced{kFull100, Md5Hex(v100), m_nginx.Url("db/not-there"), 0};
    m_updates.Set({{announced}, Md5Hex(v100), {}});
    Cycle(true);
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100},
                                 {"other.txt", "kept"},
                                 {"notes.download.txt", "not a staging file"}}),
              Snapshot(m_dbDir));
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
}

// A library kept out of the directory by another running one (its lock held) neither cleans up,
// loads nor asks anything for it; once the other has ended (kill -9 here), the next check takes
// the directory over and starts as at start-up: what a crash left goes and the file answers.
TEST_P(UrlDbManagerNativeOnly, OnceTheOtherLibraryEndsTheNextCheckTakesTheDirectoryOver) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    ASSERT_TRUE(WriteBytes(DbFile(kFull100), v100));
    for (const std::string& name : StagingLeftovers()) ASSERT_TRUE(WriteBytes(DbFile(name), "x"));
    const DirectorySnapshot before = Snapshot(m_dbDir);
    UpdateFile announced{kFull100, Md5Hex(v100), m_nginx.Url("db/not-there"), 0};
    m_updates.Set({{announced}, Md5Hex(v100), {}});
    LockHolder other(DbFile(Orvex::DbDirectoryLock::kFileName));
    ASSERT_TRUE(other.holds());
    CapturedLog log(1);
    Cycle(true);
    Cycle();
    EXPECT_TRUE(
        log.Contains("Database directory " + m_dbDir + " is in use by another running library"))
        << log.Text();
    EXPECT_EQ(before, Snapshot(m_dbDir));
    EXPECT_EQ(0u, m_updates.Count());
    EXPECT_FALSE(InUse().loaded);

    other.Kill();
    Cycle();
    EXPECT_EQ(1u, m_updates.Count());
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));
    EXPECT_EQ(DbFile(kFull100), InUse().file);
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
}

// A shut-down while the patch program runs ends it with its process group and returns at once;
// the part counts as failed, the database file in use stays and the next cycle patches it.
TEST_P(UrlDbManagerNativeOnly, AShutdownEndsASlowPatchProgramAtOnce) {
    if (GetParam() == CycleMode::Sync)
        GTEST_SKIP() << "Shutdown never runs beside a synchronous call";
    PatchTimeLimit limit(std::chrono::seconds(30));
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    const std::string v101 = m_maker.Database({DbRow("example.com/a", 6)});
    Orvex::ConfigData data = Config();
    data.XDelta3Path = SlowPatchProgram();
    Restart(data);
    Install(kFull100, v100);
    m_updates.Set(
        {{Publish("part_ovdb_5.101.db", m_maker.Patch(v100, v101), 1)}, Md5Hex(v101), {}});
    UrlDbManager& manager = UrlDbManager::Instance();
    ShutDownDuringASlowPatch([] { return Orvex::UrlCheckForUpdate(); },
                             [&] { return manager.IsActive(); });
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir))
        << "no part, staged output or partial file is left";

    Start(Config());
    Install(kFull100, v100);
    Cycle();
    EXPECT_EQ(DirectorySnapshot({{"full_ovdb_5.101.db", v101}}), Snapshot(m_dbDir));
    EXPECT_EQ(std::make_pair(4, 6), LocalAnswer("http://example.com/a"));
}

// The patch program named by "XDelta3Path" gets every path as one argument, whatever blanks and
// shell characters the directory and the names hold.
TEST_P(UrlDbManagerNativeOnly, ThePatchProgramGetsEachPathAsOneArgument) {
    std::string dir = m_root.File("db dir; $(touch pwned) `touch pwned2` 'q'");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    std::string stubDir = m_root.File("stub dir");
    ASSERT_EQ(0, mkdir(stubDir.c_str(), 0755));
    std::string record = m_root.File("arguments");
    std::string stub = stubDir + "/xdelta3 stub";
    ASSERT_TRUE(WriteBytes(
        stub, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + "'\nexec xdelta3 \"$@\"\n"));
    chmod(stub.c_str(), 0755);
    Orvex::ConfigData data = Config();
    data.LocalDatabaseDirectory = dir;
    data.XDelta3Path = stub;
    Restart(data);

    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    const std::string v101 = m_maker.Database({DbRow("example.com/a", 6)});
    const std::string partName = "part_ovdb_5.101 ;$(touch pwned3) && `id`.db";
    const std::string fullName = "full_ovdb_5.101 ;$(touch pwned3) && `id`.db";
    ASSERT_TRUE(WriteBytes(dir + "/" + kFull100, v100));
    ASSERT_TRUE(UrlCache::Instance().LoadDatabase(dir + "/" + kFull100));
    UpdateFile part = Publish("part-with-shell-characters", m_maker.Patch(v100, v101), 1);
    part.name = partName;
    m_updates.Set({{part}, Md5Hex(v101), {}});
    Cycle();

    std::vector<std::string> arguments;
    std::string text = ReadFile(record);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        arguments.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ((std::vector<std::string>{"5", "-d", "-s", dir + "/" + kFull100,
                                        dir + "/" + partName + ".download",
                                        dir + "/" + fullName + ".download.patched"}),
              arguments);
    EXPECT_EQ(DirectorySnapshot({{fullName, v101}}), Snapshot(dir));
    EXPECT_EQ(dir + "/" + fullName, InUse().file);
    EXPECT_EQ(std::make_pair(4, 6), LocalAnswer("http://example.com/a"));
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(FileExists(m_root.File(name))) << name;
        EXPECT_FALSE(FileExists(dir + "/" + name)) << name;
        EXPECT_FALSE(FileExists(name)) << name;
    }
}

TEST_P(UrlDbManagerNativeOnly, ASecondCheckWhileOneIsActiveStartsNothing) {
    // The host's loop belongs to one thread; the first check would need a second one.
    if (GetParam() == CycleMode::Event)
        GTEST_SKIP() << "two threads in one cycle: not for event mode, whose loop is one thread's";
    Orvex::ConfigData data = Config();
    data.RcvTimeout = 20;
    Restart(data);
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    m_updates.Set({{Publish(kFull100, v100)}, Md5Hex(v100), {}});
    m_updates.Close();
    UrlDbManager& manager = UrlDbManager::Instance();
    std::thread first([&] { manager.CheckForUpdate(); });
    ASSERT_TRUE(m_updates.WaitForCount(1));
    EXPECT_TRUE(manager.IsActive());
    manager.CheckForUpdate();
    manager.LoadExisting();
    m_updates.Open();
    first.join();
    ASSERT_TRUE(WaitFor([&] { return !manager.IsActive(); }));
    EXPECT_EQ(1u, m_updates.Count());
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
}

TEST_P(UrlDbManagerNativeOnly, AShutdownInTheMiddleOfACycleLeavesTheNextStartFree) {
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    m_updates.Set({{Publish(kFull100, v100)}, Md5Hex(v100), {}});
    UrlDbManager& manager = UrlDbManager::Instance();
    Orvex::SelectPoll poll;
    if (GetParam() == CycleMode::Threaded) {
        // The worker's exchange is in flight and fails when the library stops.
        m_updates.Close();
        manager.CheckForUpdate();
        ASSERT_TRUE(m_updates.WaitForCount(1));
    } else {
        // The query waits on a poller whose loop does not run now: the shut-down deletes it
        // without a callback.
        if (GetParam() == CycleMode::Sync) {
            Stop();
            Orvex::SetPoller(&poll);
            ASSERT_TRUE(Orvex::Initialize());
        }
        manager.CheckForUpdate();
    }
    EXPECT_TRUE(manager.IsActive());
    Orvex::Shutdown();
    m_updates.Open();
    EXPECT_FALSE(manager.IsActive());
    EXPECT_EQ(DirectorySnapshot(), Snapshot(m_dbDir));

    Orvex::SetPoller(nullptr);
    Start(Config());
    Cycle();
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
    EXPECT_EQ(DirectorySnapshot({{kFull100, v100}}), Snapshot(m_dbDir));
}

// A download that the shut-down drops unanswered: its context is freed (the address sanitizer
// build reports it otherwise), the flag cleared and no partial file left.
TEST_P(UrlDbManagerNativeOnly, AShutdownDuringADownloadLeavesNothingBehind) {
    if (GetParam() != CycleMode::Event) GTEST_SKIP() << "only the event loop leaves it waiting";
    const std::string url = SilentUrl("stall");
    ASSERT_FALSE(url.empty());
    UpdateFile stalled{kFull100, Md5Hex("x"), url, 0};
    m_updates.Set({{stalled}, Md5Hex("x"), {}});
    CapturedLog log(3);
    EXPECT_TRUE(Orvex::UrlCheckForUpdate());
    ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return log.Contains("Downloading URL database"); }));
    EXPECT_TRUE(UrlDbManager::Instance().IsActive()) << log.Text();
    Orvex::Shutdown();
    EXPECT_FALSE(UrlDbManager::Instance().IsActive());
    EXPECT_EQ(DirectorySnapshot(), Snapshot(m_dbDir));
}

// In event mode the sum and the reading of a large database file are made beside the host's
// loop: while each of those works is held at a gate, the loop goes on ticking and answering from
// the database in use; released, the install ends and the new database answers. No tick's
// lookup finds neither.
TEST_P(UrlDbManagerNativeOnly, ALargeInstallBesideTheLoopNeverHoldsItThreaded) {
    if (GetParam() != CycleMode::Event) GTEST_SKIP() << "only the event loop is the host's";
    constexpr size_t kRecords = 400000;
    Install(kFull100, m_maker.Database({DbRow("example.com/a", 4)}));
    std::vector<UrlDbRow> rows{DbRow("example.com/a", 6)};
    for (size_t i = 0; i < kRecords; ++i)
        rows.push_back(DbRow("example.com/p" + std::to_string(i), 7));
    const std::string large = m_maker.Database(rows);
    m_updates.Set({{Publish("full_ovdb_5.101.db", large)}, Md5Hex(large), {}});
    UrlDbManager& manager = UrlDbManager::Instance();
    ASSERT_TRUE(RunInstallAtTheGate(
        m_poll, [] { return Orvex::UrlCheckForUpdate(); }, [&] { return !manager.IsActive(); },
        [] {
            const std::pair<int, int> answer = LocalAnswer("http://example.com/a");
            if (answer == std::make_pair(4, 4)) return OffLoopGate::Answer::Old;
            if (answer == std::make_pair(4, 6)) return OffLoopGate::Answer::New;
            return OffLoopGate::Answer::Neither;
        }));
    EXPECT_EQ(DbFile("full_ovdb_5.101.db"), InUse().file);
    EXPECT_EQ(std::make_pair(4, 7), LocalAnswer("http://example.com/p12345"));
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlDbManagerNativeOnly,
                         ::testing::Values(CycleMode::Sync, CycleMode::Threaded, CycleMode::Event),
                         CycleModeName);

// The background loop that the URL module starts with "EnableUrlDb" on and a thread pool: the
// start-up cycle at once, then checks every period (0 minutes meaning 1), ending within its wait
// when the library shuts down. Without a thread pool nothing is loaded until the host asks.
class UrlDbUpdateTaskNativeOnly : public UrlDbManagerTest {};

TEST_P(UrlDbUpdateTaskNativeOnly, StartsWithTheLibraryWhenThereIsAThreadPool) {
    Stop();
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    m_updates.Set({{Publish(kFull100, v100)}, Md5Hex(v100), {}});
    CapturedLog log(4);
    Orvex::ConfigData data = Config();
    data.EnableUrlDb = 1;
    data.UrlUpdateTimeMins = 0;
    Start(data);
    if (GetParam() == CycleMode::Threaded) {
        ASSERT_TRUE(WaitFor([] { return UrlCache::Instance().HasDatabase(); }));
        ASSERT_TRUE(WaitFor([] { return !UrlDbManager::Instance().IsActive(); }));
        // A period of 0 would ask again at once, and again.
        EXPECT_FALSE(m_updates.WaitForCount(3, 2000));
        EXPECT_EQ("5|0|0|0", m_updates.LocalDbs()[0]);
    } else {
        EXPECT_EQ(0u, m_updates.Count());
        EXPECT_FALSE(UrlCache::Instance().HasDatabase());
        Cycle(true);
    }
    EXPECT_EQ(std::make_pair(4, 4), LocalAnswer("http://example.com/a"));
    Orvex::Shutdown();
    EXPECT_EQ(GetParam() == CycleMode::Threaded, log.Contains("UrlDbUpdateTask: Exiting"))
        << log.Text();
}

// After the start-up cycle the loop asks again every "UrlUpdateTimeMins", from the version in
// use (minutes shortened to a second for the test).
TEST_P(UrlDbUpdateTaskNativeOnly, ChecksAgainEveryPeriod) {
    if (GetParam() != CycleMode::Threaded) GTEST_SKIP() << "the loop runs only with a thread pool";
    Stop();
    ShortMinutes shortMinutes;
    const std::string v100 = m_maker.Database({DbRow("example.com/a", 4)});
    m_updates.Set({{Publish(kFull100, v100)}, Md5Hex(v100), {}});
    Orvex::ConfigData data = Config();
    data.EnableUrlDb = 1;
    data.UrlUpdateTimeMins = 1;
    Start(data);
    ASSERT_TRUE(WaitFor([] { return UrlCache::Instance().HasDatabase(); }));
    m_updates.Set({});
    ASSERT_TRUE(m_updates.WaitForCount(3, 20000)) << "two checks after the start-up cycle";
    std::vector<std::string> asked = m_updates.LocalDbs();
    EXPECT_EQ("5|0|0|0", asked[0]);
    EXPECT_EQ("5|5|100|0", asked[1]);
    EXPECT_EQ("5|5|100|0", asked[2]);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlDbUpdateTaskNativeOnly,
                         ::testing::Values(CycleMode::Sync, CycleMode::Threaded), CycleModeName);

}  // namespace
}  // namespace OrvexTest
