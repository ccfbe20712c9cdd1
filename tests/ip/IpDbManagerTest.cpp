// The IP database update cycle end to end: the fake service answers "getipfile", nginx serves
// the files and RTU bodies, the real xdelta3 applies patches made at test time from databases
// written by the IP fixture generator. The tests that need nginx carry "NativeOnly" in their
// names; the threaded ones carry "Threaded".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/StringUtil.h"
#include "ip/IpDb.h"
#include "ip/IpDbManager.h"
#include "orvex/Frame.h"
#include "orvex/IpLookup.h"
#include "tests/engine/OffLoopGate.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ClassifyProgram.h"
#include "tests/support/FakeIpUpdateService.h"
#include "tests/support/FakeUrlService.h"
#include "tests/support/IpDbFixture.h"
#include "tests/support/LockHolder.h"
#include "tests/support/Md5Hex.h"
#include "tests/support/PatchTimeLimit.h"
#include "tests/support/UpdateCycleFixture.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

using Orvex::IpDb;
using Orvex::IpDbManager;

// The device keeps threat types 1 and 3.
constexpr uint32_t kMask = (1u << 1) | (1u << 3);
// MaskAt of an address that no record covers.
constexpr uint32_t kNoRecord = 0xffffffffu;

// The bytes of database file type.major.minor holding the rows.
std::string IpFile(int type, int major, int minor, const std::vector<IpDbRow>& rows) {
    IpDbFileSpec spec;
    spec.type = type;
    spec.major = major;
    spec.minor = minor;
    spec.rows = rows;
    return IpDbFileText(spec);
}

// The threat mask that a lookup of the address finds (RTU overlay first), kNoRecord for none.
uint32_t MaskAt(const std::string& dotted) {
    auto found = IpDb::Instance().GetClassification(IpOf(dotted), true);
    return found ? found->threatMask : kNoRecord;
}

// A synchronous threat lookup of the address, as the host makes it: status and threat mask.
std::pair<int, uint32_t> ThreatOf(const std::string& dotted) {
    Orvex::IpInfo record;
    Orvex::SafeStrCopy(record.ipstring, dotted.c_str(), sizeof record.ipstring);
    EXPECT_TRUE(Orvex::GetIpThreatInfo(&record, 1, nullptr)) << dotted;
    return {record.status, record.threat_mask};
}

std::vector<int32_t> Version() {
    int32_t major = 0, minor = 0, update = 0;
    Orvex::GetIpDatabaseVersion(major, minor, update);
    return {major, minor, update};
}

std::string CurrentFile(int32_t type) {
    char name[256];
    return Orvex::ThreatMaskFile(type, name, sizeof name) ? name : "";
}

class IpDbManagerTest : public UpdateCycleTest {
  protected:
    IpDbManagerTest() : m_updates(m_service) {}

    Orvex::ConfigData Config() const override {
        Orvex::ConfigData data = BaseConfig();
        data.EnableIp = 1;
        // Cycles are started by the tests; the background loop has a test of its own.
        data.EnableIpDb = 0;
        data.EnableIpRtu = 1;
        data.IpFileMask = kMask;
        return data;
    }
    void ForgetState() override {
        // A test that failed mid-cycle must not hold the flag or the files for the next one.
        IpDbManager::Instance().Shutdown();
        IpDb::Instance().Shutdown();
    }

    void Cycle(bool existing = false) {
        IpDbManager& manager = IpDbManager::Instance();
        RunCycle([&] { return existing ? Orvex::IpLoadExisting() : Orvex::IpCheckForUpdate(); },
                 [&] { return !manager.IsActive(); });
    }

    // Puts bytes on nginx; the answer's item for them.
    IpUpdateItem Publish(const std::string& name, const std::string& bytes, int order = 0) {
        return IpUpdateItem{name, Md5Hex(bytes), Serve("ip", name, bytes), order};
    }
    // One result element of the answer: the files and RTU items of a type.
    static IpUpdateElement Element(int type, std::vector<IpUpdateItem> files,
                                   std::vector<IpUpdateItem> rtus = {}) {
        IpUpdateElement element;
        element.localdb = std::to_string(type);
        element.files = std::move(files);
        element.rtus = std::move(rtus);
        return element;
    }

    // Version 5.1 of types 1 and 3 on disk and loaded, as a cycle would have left them.
    void InstallVersion51() {
        ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(1, 5, 1)), m_type1v51));
        ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(3, 5, 1)), m_type3v51));
        ASSERT_TRUE(Orvex::IpLoadExisting());
        if (GetParam() != CycleMode::Sync) {
            // The check that LoadExisting starts is answered with nothing to do.
            Cycle();
        }
        ASSERT_EQ((std::vector<int32_t>{5, 1, 0}), Version());
    }

    FakeIpUpdateService m_updates;
    const std::string m_type1v51 =
        IpFile(1, 5, 1, {IpRow("10.0.0.0/8", 2, 40), IpRow("192.0.2.7", 2, 90)});
    const std::string m_type3v51 = IpFile(3, 5, 1, {IpRow("192.0.2.7", 8, 90)});
    const std::string m_type1v52 =
        IpFile(1, 5, 2, {IpRow("10.0.0.0/8", 2, 40), IpRow("198.51.100.1", 2, 70)});
    const std::string m_type3v52 =
        IpFile(3, 5, 2, {IpRow("192.0.2.7", 8, 90), IpRow("203.0.113.0/24", 8, 10)});
};

class IpDbManagerNativeOnly : public IpDbManagerTest {};

TEST_P(IpDbManagerNativeOnly, FullFilesThenPatchesThenRtuOverlays) {
    IpUpdateElement type1 = Element(1, {Publish(IpDbFileName(1, 5, 1), m_type1v51, 1)});
    type1.newMajor = 5;
    type1.newMinor = 1;
    m_updates.Set({type1, Element(3, {Publish(IpDbFileName(3, 5, 1), m_type3v51, 1)})});
    Cycle(true);
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 1), m_type1v51}, {IpDbFileName(3, 5, 1), m_type3v51}}),
              Snapshot(m_dbDir));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version());
    EXPECT_EQ(kMask, IpDb::Instance().GetMask());
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7")) << "one record with the masks of both types";
    EXPECT_EQ(2u, MaskAt("10.20.30.40"));
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.1"));

    const std::string rtu7 =
        IpRtuBody({RtuRow('+', "198.51.100.9", 16), RtuRow('-', "192.0.2.7", 0)});
    const std::string rtu8 = IpRtuBody({RtuRow('*', "198.51.100.9", 4)});
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52), 2)},
                           {Publish("ip_rtu.v_7", rtu7, 7), Publish("ip_rtu.v_8", rtu8, 8)}),
                   Element(3, {Publish("part_3_5_2.dif", MakePatch(m_type3v51, m_type3v52), 2)})});
    Cycle();
    // The patches and the files they patched are gone.
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 2), m_type1v52}, {IpDbFileName(3, 5, 2), m_type3v52}}),
              Snapshot(m_dbDir));
    EXPECT_EQ((std::vector<int32_t>{5, 2, 8}), Version()) << "the RTU items in their order";
    EXPECT_EQ(IpDbFileName(1, 5, 2), CurrentFile(1));
    EXPECT_EQ(IpDbFileName(3, 5, 2), CurrentFile(3));
    std::string access = m_nginx.AccessLog();
    EXPECT_LT(access.find("ip_rtu.v_7"), access.find("ip_rtu.v_8"));
    EXPECT_EQ(2u, MaskAt("198.51.100.1")) << "patched database";
    EXPECT_EQ(8u, MaskAt("203.0.113.77")) << "patched database";
    EXPECT_EQ(4u, MaskAt("198.51.100.9")) << "added by the first RTU, changed by the second";
    EXPECT_EQ(0u, MaskAt("192.0.2.7")) << "removed by the RTU data";
    EXPECT_EQ(2u, MaskAt("10.1.1.1"));
    // The host's lookups answer from the new data.
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 4u), ThreatOf("198.51.100.9"));
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 8u), ThreatOf("203.0.113.77"));
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 0u), ThreatOf("192.0.2.7"));

    m_updates.Set({});
    Cycle();
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"1|0|0|0", "3|0|0|0"}, {"1|5|1|0", "3|5|1|0"}, {"1|5|2|8", "3|5|2|8"}}),
              m_updates.Requests());
    EXPECT_EQ(2u, Names(Snapshot(m_dbDir)).size());
}

// The service's database 12 is kept as type 31: asked for as 12, stored and found again under 31.
TEST_P(IpDbManagerNativeOnly, Database12IsKeptAsType31) {
    Orvex::ConfigData data = Config();
    data.IpFileMask = 1u << 12;
    Restart(data);
    const std::string file = IpFile(31, 6, 1, {IpRow("198.18.0.0/15", 1u << 31, 5)});
    m_updates.Set({Element(12, {Publish("tq_ip_12_6_1.txt", file)})});
    Cycle(true);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"12|0|0|0"}}), m_updates.Requests());
    EXPECT_EQ("tq_ip_12_6_1.txt", CurrentFile(31));
    EXPECT_EQ(1u << 31, MaskAt("198.19.1.1"));
    EXPECT_EQ(1u << 31, IpDb::Instance().GetMask());

    // Found again at the next start.
    Restart(data);
    m_updates.Set({});
    Cycle(true);
    EXPECT_EQ("tq_ip_12_6_1.txt", CurrentFile(31));
    EXPECT_EQ(1u << 31, MaskAt("198.19.1.1"));
    EXPECT_EQ((std::vector<std::string>{"12|6|1|0"}), m_updates.Requests().back());
}

TEST_P(IpDbManagerNativeOnly, TheFirstDownloadMakesTheDirectory) {
    const std::string directory = m_root.File("not yet made");
    Orvex::ConfigData data = Config();
    data.LocalDatabaseDirectory = directory;
    Restart(data);
    m_updates.Set({Element(1, {Publish(IpDbFileName(1, 5, 1), m_type1v51)})});
    Cycle(true);
    EXPECT_EQ(DirectorySnapshot({{IpDbFileName(1, 5, 1), m_type1v51}}), Snapshot(directory));
    EXPECT_EQ(2u, MaskAt("10.9.9.9"));
}

TEST_P(IpDbManagerNativeOnly, LoadExistingLoadsTheNewestFilesAndThenAsks) {
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(1, 5, 1)), m_type1v51));
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(1, 5, 0)), IpFile(1, 5, 0, {})));
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(3, 5, 1)), m_type3v51));
    ASSERT_TRUE(WriteBytes(DbFile("other.txt"), "not a database file"));
    Cycle(true);
    EXPECT_EQ(DirectorySnapshot({{IpDbFileName(1, 5, 1), m_type1v51},
                                 {IpDbFileName(3, 5, 1), m_type3v51},
                                 {"other.txt", "not a database file"}}),
              Snapshot(m_dbDir));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version());
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1|5|1|0", "3|5|1|0"}}),
              m_updates.Requests());
}

// Every way a cycle can fail, with version 5.1 loaded: the database in use and every file on
// disk stay as they were (but for a type 3 file that the same cycle takes); only a failed patch
// resets the version, so that the next check asks for full files. A patch whose result does not
// check out (no header, cut inside a line) is a failed patch.
TEST_P(IpDbManagerNativeOnly, FailuresLeaveTheDatabaseAndTheDiskAsTheyWere) {
    const std::string wrong = Md5Hex("something else");
    std::string failing = WriteScript(m_root, "failing-xdelta3", "echo failing >&2\nexit 1");
    std::string hanging = WriteScript(m_root, "hanging-xdelta3", "exec sleep 600");
    // Exits 0 with the file it made cut three characters short, inside its last line.
    std::string cutting =
        WriteScript(m_root, "cutting-xdelta3", "xdelta3 \"$@\" || exit 1\ntruncate -s -3 \"$5\"");
    // Long enough for the real xdelta3 of the other cases.
    PatchTimeLimit limit(std::chrono::seconds(3));

    IpUpdateItem full52 = Publish(IpDbFileName(1, 5, 2), m_type1v52);
    IpUpdateItem missing52{IpDbFileName(1, 5, 2), Md5Hex(m_type1v52), m_nginx.Url("ip/absent"), 0};
    IpUpdateItem fullWrongMd5 = full52;
    fullWrongMd5.md5 = wrong;
    IpUpdateItem fullNoHeader = Publish(IpDbFileName(1, 5, 3), "167772160\t8\t2\t40\n");
    IpUpdateItem patch52 = Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52));
    IpUpdateItem patchWrongMd5 = patch52;
    patchWrongMd5.md5 = wrong;
    IpUpdateItem garbagePatch = Publish("part_1_5_4.dif", "no delta in here");
    IpUpdateItem patchNoHeader =
        Publish("part_1_5_5.dif", MakePatch(m_type1v51, "167772160\t8\t2\t40\n"));
    IpUpdateItem patch3 = Publish("part_3_5_2.dif", MakePatch(m_type3v51, m_type3v52));
    IpUpdateItem full3 = Publish(IpDbFileName(3, 5, 2), m_type3v52);
    IpUpdateItem rtuWrongMd5 = Publish("ip_rtu.v_9", IpRtuBody({RtuRow('-', "10.0.0.0/8", 0)}));
    rtuWrongMd5.md5 = wrong;

    struct Case {
        const char* name;
        std::vector<IpUpdateElement> answer;
        std::string xdelta3;
        bool versionReset;
        std::string logged;
        bool takesType3 = false;  // a full type 3 file of the cycle is taken
    };
    const Case cases[] = {
        {"full file not found",
         {Element(1, {missing52})},
         "",
         false,
         "Unable to download update file tq_ip_1_5_2.txt"},
        {"second of two files not found",
         {Element(3, {patch3}), Element(1, {missing52})},
         "",
         false,
         "Unable to download update file tq_ip_1_5_2.txt"},
        {"full file MD5 differs",
         {Element(1, {fullWrongMd5})},
         "",
         false,
         "IpDbManager: Checksum verification for tq_ip_1_5_2.txt failed, removing file"},
        {"full file without a header",
         {Element(1, {fullNoHeader})},
         "",
         false,
         "has invalid format"},
        {"patch MD5 differs",
         {Element(1, {patchWrongMd5})},
         "",
         false,
         "IpDbManager: Checksum verification for part_1_5_2.dif failed, removing file"},
        {"patch that xdelta3 rejects",
         {Element(1, {garbagePatch})},
         "",
         true,
         "Cannot patch file tq_ip_1_5_1.txt"},
        {"patch program fails", {Element(1, {patch52})}, failing, true, "failing-xdelta3: failing"},
        {"patch program hangs",
         {Element(1, {patch52})},
         hanging,
         true,
         "hanging-xdelta3 ran longer than 3.0 seconds"},
        {"patched file without a header",
         {Element(1, {patchNoHeader})},
         "",
         true,
         "has invalid format"},
        {"headerless patch result beside a full file of another type",
         {Element(1, {patchNoHeader}), Element(3, {full3})},
         "",
         true,
         "Cannot patch file tq_ip_1_5_1.txt",
         true},
        {"patch result cut inside a line",
         {Element(1, {patch52})},
         cutting,
         true,
         "ends inside a line"},
        {"RTU body with a wrong MD5",
         {Element(1, {}, {rtuWrongMd5})},
         "",
         false,
         "IpDbManager: Checksum verification for rtu ip_rtu.v_9 failed"},
    };
    InstallVersion51();
    ASSERT_TRUE(WriteBytes(DbFile("other.txt"), "kept"));
    const DirectorySnapshot before = Snapshot(m_dbDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Orvex::ConfigData data = Config();
        if (!c.xdelta3.empty()) data.XDelta3Path = c.xdelta3;
        Restart(data);
        InstallVersion51();
        m_updates.Set(c.answer);
        {
            CapturedLog log(3);
            Cycle();
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        DirectorySnapshot expected = before;
        if (c.takesType3) {
            expected.erase(IpDbFileName(3, 5, 1));
            expected[IpDbFileName(3, 5, 2)] = m_type3v52;
        }
        EXPECT_EQ(expected, Snapshot(m_dbDir));
        EXPECT_EQ(IpDbFileName(1, 5, 1), CurrentFile(1));
        EXPECT_EQ(IpDbFileName(3, 5, c.takesType3 ? 2 : 1), CurrentFile(3));
        const std::vector<int32_t> version =
            c.versionReset ? std::vector<int32_t>{0, 0, 0} : std::vector<int32_t>{5, 1, 0};
        EXPECT_EQ(version, Version());
        EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7")) << "the database in use answers";
        EXPECT_EQ(kNoRecord, MaskAt("198.51.100.1"));
        EXPECT_EQ(c.takesType3 ? 8u : kNoRecord, MaskAt("203.0.113.77"));

        m_updates.Set({});
        Cycle();
        const std::vector<std::string> asked = c.versionReset
                                                   ? std::vector<std::string>{"1|0|0|0", "3|0|0|0"}
                                                   : std::vector<std::string>{"1|5|1|0", "3|5|1|0"};
        EXPECT_EQ(asked, m_updates.Requests().back());
        // A reload still finds every type's file.
        IpDbManager::Instance().LoadExisting();
        if (GetParam() != CycleMode::Sync) Cycle();
        EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7"));
        // The next case starts from version 5.1 of both types again.
        if (c.takesType3) {
            ASSERT_EQ(0, unlink(DbFile(IpDbFileName(3, 5, 2)).c_str()));
        }
    }
}

// What a crash or a power cut in the middle of a patch used to leave (the whole 5.1 file, a 5.2
// file cut inside a line under its final name, another type's file) and the staging files of
// both cycles: the start-up takes the whole file, deletes the cut one and the leftovers, and
// claims and answers version 5.1.
TEST_P(IpDbManagerNativeOnly, AFileCutShortByACrashIsNeverTakenForCurrent) {
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(1, 5, 1)), m_type1v51));
    ASSERT_TRUE(
        WriteBytes(DbFile(IpDbFileName(1, 5, 2)), m_type1v52.substr(0, m_type1v52.size() - 4)));
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(3, 5, 1)), m_type3v51));
    ASSERT_TRUE(WriteBytes(DbFile("other.txt"), "kept"));
    ASSERT_TRUE(WriteBytes(DbFile("notes.download.txt"), "not a staging file"));
    for (const std::string& name : StagingLeftovers()) ASSERT_TRUE(WriteBytes(DbFile(name), "x"));
    CapturedLog log(1);
    Cycle(true);
    EXPECT_TRUE(log.Contains("ends inside a line")) << log.Text();
    EXPECT_EQ(DirectorySnapshot({{IpDbFileName(1, 5, 1), m_type1v51},
                                 {IpDbFileName(3, 5, 1), m_type3v51},
                                 {"other.txt", "kept"},
                                 {"notes.download.txt", "not a staging file"}}),
              Snapshot(m_dbDir));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1|5|1|0", "3|5|1|0"}}),
              m_updates.Requests());
    EXPECT_EQ(IpDbFileName(1, 5, 1), CurrentFile(1));
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7"));
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 2u | 8u),
              ThreatOf("192.0.2.7"));
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.1"));
}

// The host killed (kill -9) after type 1's patched file was renamed into place and before the
// load, while type 3's patch runs. The restart loads type 1 at 5.2 and type 3 at 5.1, claims the
// older version, asks each type from its own file, and the next cycle brings type 3 to 5.2;
// every step is checked by what lookups answer.
TEST_P(IpDbManagerNativeOnly, AHostKilledAfterTheRenameCatchesUpOnTheNextCycle) {
    InstallVersion51();
    const std::string started = m_root.File("type-3-patch");
    // Type 1's patch goes to the real xdelta3; type 3's program says so and waits.
    const std::string gated =
        WriteScript(m_root, "gated-xdelta3",
                    "case \"$4\" in *part_3_*) echo $$ > '" + started + ".new'; mv '" + started +
                        ".new' '" + started + "'; exec sleep 600;; esac\nexec xdelta3 \"$@\"");
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))}),
                   Element(3, {Publish("part_3_5_2.dif", MakePatch(m_type3v51, m_type3v52))})});
    Orvex::ConfigData host = Config();
    host.XDelta3Path = gated;
    host.ThreadPoolSize = 0;
    Stop();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The host: the start-up load and its cycle, synchronously, until it is killed.
        m_config.Apply(host);
        if (Orvex::Initialize()) Orvex::IpLoadExisting();
        _exit(0);
    }
    int status = 0;
    bool ended = false;
    const bool reached = WaitFor([&] {
        ended = waitpid(child, &status, WNOHANG) == child;
        return ended || FileExists(started);
    });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(reached && !ended) << "the host reached type 3's patch";
    // The patch program runs in a process group of its own, which the host's end leaves.
    const std::string program = ReadFile(started).substr(0, ReadFile(started).find('\n'));
    ASSERT_FALSE(program.empty());
    kill(-std::stoi(program), SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(m_type1v52, ReadFile(DbFile(IpDbFileName(1, 5, 2)))) << "renamed into place";
    EXPECT_EQ(m_type1v51, ReadFile(DbFile(IpDbFileName(1, 5, 1)))) << "not yet deleted";

    Start(Config());
    m_updates.Set({});
    Cycle(true);
    EXPECT_EQ((std::vector<std::string>{"1|5|2|0", "3|5|1|0"}), m_updates.Requests().back());
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version()) << "the older type's version";
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 2), m_type1v52}, {IpDbFileName(3, 5, 1), m_type3v51}}),
              Snapshot(m_dbDir))
        << "the older file of type 1 and the leftovers of type 3's patch are gone";
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 2u), ThreatOf("198.51.100.1"))
        << "type 1 at 5.2";
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 8u), ThreatOf("192.0.2.7"))
        << "type 1 at 5.2 lacks it, type 3 at 5.1 has it";
    EXPECT_EQ(kNoRecord, MaskAt("203.0.113.77")) << "type 3 still at 5.1";

    // Even a service that answers both types from the older version brings type 3 to 5.2: type
    // 1's patch makes the file it holds, and only that item is left out.
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))}),
                   Element(3, {Publish("part_3_5_2.dif", MakePatch(m_type3v51, m_type3v52))})});
    {
        const size_t requests = NginxRequests();
        CapturedLog log(3);
        Cycle();
        EXPECT_TRUE(
            log.Contains("IP database patch part_1_5_2.dif left out: type 1 holds "
                         "tq_ip_1_5_2.txt"))
            << log.Text();
        EXPECT_EQ(requests + 1, NginxRequests()) << "only type 3's patch is downloaded";
    }
    EXPECT_EQ((std::vector<int32_t>{5, 2, 0}), Version());
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 2), m_type1v52}, {IpDbFileName(3, 5, 2), m_type3v52}}),
              Snapshot(m_dbDir));
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 8u), ThreatOf("203.0.113.77"));
    EXPECT_EQ(2u, MaskAt("198.51.100.1"));
    m_updates.Set({});
    Cycle();
    EXPECT_EQ((std::vector<std::string>{"1|5|2|0", "3|5|2|0"}), m_updates.Requests().back());
}

// A shut-down while the patch program runs ends it with its process group and returns at once;
// the patch counts as failed, the files in use stay and the next start claims and answers 5.1.
TEST_P(IpDbManagerNativeOnly, AShutdownEndsASlowPatchProgramAtOnce) {
    if (GetParam() == CycleMode::Sync)
        GTEST_SKIP() << "Shutdown never runs beside a synchronous call";
    PatchTimeLimit limit(std::chrono::seconds(30));
    InstallVersion51();
    Orvex::ConfigData data = Config();
    data.XDelta3Path = SlowPatchProgram();
    Restart(data);
    InstallVersion51();
    const DirectorySnapshot before = Snapshot(m_dbDir);
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))})});
    IpDbManager& manager = IpDbManager::Instance();
    ShutDownDuringASlowPatch([] { return Orvex::IpCheckForUpdate(); },
                             [&] { return manager.IsActive(); });
    EXPECT_EQ(before, Snapshot(m_dbDir)) << "no patch, staged output or partial file is left";

    m_updates.Set({});
    Start(Config());
    Cycle(true);
    EXPECT_EQ((std::vector<std::string>{"1|5|1|0", "3|5|1|0"}), m_updates.Requests().back());
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7"));
    EXPECT_EQ(before, Snapshot(m_dbDir));
}

TEST_P(IpDbManagerNativeOnly, AFailedPatchOfOneTypeKeepsItsFileWhileTheOtherLoads) {
    InstallVersion51();
    std::string failing = WriteScript(m_root, "failing-xdelta3", "exit 1");
    Orvex::ConfigData data = Config();
    data.XDelta3Path = failing;
    Restart(data);
    InstallVersion51();
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))}),
                   Element(3, {Publish(IpDbFileName(3, 5, 2), m_type3v52)})});
    Cycle();
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 1), m_type1v51}, {IpDbFileName(3, 5, 2), m_type3v52}}),
              Snapshot(m_dbDir));
    EXPECT_EQ(8u, MaskAt("203.0.113.5")) << "type 3 at 5.2";
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7")) << "type 1 still at 5.1";
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), Version()) << "the next check asks for full files";
}

// A patch whose result would take the name of a file another type took earlier in the same
// cycle is refused: that type's new file is neither deleted nor overwritten.
TEST_P(IpDbManagerNativeOnly, APatchNeverOverwritesAFileTakenEarlierInTheCycle) {
    InstallVersion51();
    m_updates.Set({Element(3, {Publish(IpDbFileName(1, 5, 2), m_type3v52)}),
                   Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))})});
    CapturedLog log(1);
    Cycle();
    EXPECT_TRUE(log.Contains("Refusing IP database patch part_1_5_2.dif")) << log.Text();
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 1), m_type1v51}, {IpDbFileName(1, 5, 2), m_type3v52}}),
              Snapshot(m_dbDir));
    EXPECT_EQ(IpDbFileName(1, 5, 1), CurrentFile(1));
    EXPECT_EQ(IpDbFileName(1, 5, 2), CurrentFile(3));
    EXPECT_EQ(8u, MaskAt("203.0.113.5")) << "type 3 at 5.2";
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7")) << "type 1 still at 5.1";
}

TEST_P(IpDbManagerNativeOnly, APatchForATypeWithoutAFileIsDeletedAndTheOthersLoad) {
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))}),
                   Element(3, {Publish(IpDbFileName(3, 5, 2), m_type3v52)})});
    Cycle();
    EXPECT_EQ(DirectorySnapshot({{IpDbFileName(3, 5, 2), m_type3v52}}), Snapshot(m_dbDir));
    EXPECT_EQ((std::vector<int32_t>{5, 2, 0}), Version());
    EXPECT_EQ("", CurrentFile(1));
}

// RTU items that fail leave the later ones to load, but the update number stays below the first
// that failed, so that the next check fetches them again.
TEST_P(IpDbManagerNativeOnly, AFailedRtuLeavesTheNextOneToLoadAndIsFetchedAgain) {
    InstallVersion51();
    // RTU names only give the version: a line break in one reaches the log escaped.
    IpUpdateItem absent{"ip_rtu.v_3\nforged line", Md5Hex("x"), m_nginx.Url("ip/absent"), 3};
    const std::string body4 = IpRtuBody({RtuRow('+', "198.51.100.2", 1)});
    IpUpdateItem wrongSum = Publish("ip_rtu.v_4", body4, 4);
    wrongSum.md5 = Md5Hex("not the body");
    const std::string body5 = IpRtuBody({RtuRow('+', "198.51.100.3", 1)});
    m_updates.Set({Element(1, {}, {absent, wrongSum, Publish("ip_rtu.v_5", body5, 5)})});
    CapturedLog log(3);
    Cycle();
    EXPECT_TRUE(log.Contains("Unable to download rtu ip_rtu.v_3\\x0aforged line")) << log.Text();
    EXPECT_FALSE(log.Contains("\nforged line")) << log.Text();
    EXPECT_TRUE(log.Contains("Update IP RTU to version 0: adding 1 record\n")) << log.Text();
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.2"));
    EXPECT_EQ(1u, MaskAt("198.51.100.3"));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version()) << "below the first item that failed";

    // Fetched again, in order, with the one after them.
    m_updates.Set({Element(1, {},
                           {Publish("ip_rtu.v_3", IpRtuBody({RtuRow('+', "198.51.100.1", 4)}), 3),
                            Publish("ip_rtu.v_4", body4, 4), Publish("ip_rtu.v_5", body5, 5)})});
    Cycle();
    EXPECT_EQ((std::vector<std::string>{"1|5|1|0", "3|5|1|0"}), m_updates.Requests().back());
    EXPECT_EQ(4u, MaskAt("198.51.100.1"));
    EXPECT_EQ(1u, MaskAt("198.51.100.2"));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 5}), Version());

    // A body of header lines only installs the overlay again under the new version.
    m_updates.Set({Element(1, {}, {Publish("ip_rtu.v_6", IpRtuBody({}), 6)})});
    log.Clear();
    Cycle();
    EXPECT_TRUE(log.Contains("Update IP RTU to version 6\n")) << log.Text();
    EXPECT_EQ(1u, MaskAt("198.51.100.3"));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 6}), Version());
}

// IpLoadExisting while an RTU download of a running cycle is in flight (a loopback server that
// answers late). Synchronously the cycle holds the reload back until it ends; on threads and on
// the host's loop the reload comes between two steps. The same files read again keep the items
// applied answering under their update number, and the cycle's later items go on top; other
// files (a type's newer file put in the directory) start from an empty overlay at update 0: the
// cycle drops its remaining items and the next check asks for all of them again.
TEST_P(IpDbManagerNativeOnly, AReloadDuringAnRtuDownloadKeepsWhatWasApplied) {
    const std::string url = SilentUrl("ip_rtu.v_8");
    ASSERT_FALSE(url.empty());
    const std::string body7 = IpRtuBody({RtuRow('+', "198.51.100.7", 1)});
    const std::string body8 = IpRtuBody({RtuRow('+', "198.51.100.8", 4)});
    const IpUpdateItem rtu7 = Publish("ip_rtu.v_7", body7, 7);
    const IpUpdateItem rtu8 = Publish("ip_rtu.v_8", body8, 8);
    const std::pair<int, uint32_t> applied7{Orvex::StatusLocalDb, 1u};
    IpDbManager& manager = IpDbManager::Instance();
    // Runs a cycle whose second item answers late, with `change` and a reload while it waits;
    // kept: the reload keeps the first item answering.
    auto reloadDuringTheFetch = [&](const std::function<void()>& change, bool kept) {
        m_updates.Set({Element(1, {}, {rtu7, IpUpdateItem{"ip_rtu.v_8", Md5Hex(body8), url, 8}})});
        LateAnswer late(m_silent, body8);
        if (GetParam() == CycleMode::Sync) {
            std::thread cycle([] { Orvex::IpCheckForUpdate(); });
            ASSERT_TRUE(WaitFor([&] { return late.RequestArrived(); }));
            m_updates.Set({});
            change();
            std::thread reload([] { Orvex::IpLoadExisting(); });
            late.Release();
            cycle.join();
            reload.join();
            return;
        }
        EXPECT_TRUE(Orvex::IpCheckForUpdate());
        if (GetParam() == CycleMode::Event) {
            ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return late.RequestArrived(); }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return late.RequestArrived(); }));
        }
        EXPECT_EQ((std::vector<int32_t>{5, 1, 7}), Version());
        m_updates.Set({});
        change();
        EXPECT_TRUE(Orvex::IpLoadExisting());
        EXPECT_EQ(kept ? 1u : kNoRecord, MaskAt("198.51.100.7")) << "while the fetch waits";
        EXPECT_EQ((std::vector<int32_t>{5, 1, kept ? 7 : 0}), Version());
        late.Release();
        if (GetParam() == CycleMode::Event) {
            ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return !manager.IsActive(); }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return !manager.IsActive(); }));
        }
    };

    InstallVersion51();
    reloadDuringTheFetch([] {}, true);
    EXPECT_EQ((std::vector<int32_t>{5, 1, 8}), Version());
    EXPECT_EQ(applied7, ThreatOf("198.51.100.7"));
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 4u), ThreatOf("198.51.100.8"));
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7")) << "the database read again";

    // A reload while idle keeps them too, and the next check asks from there.
    m_updates.Set({});
    Cycle(true);
    EXPECT_EQ((std::vector<std::string>{"1|5|1|8", "3|5|1|8"}), m_updates.Requests().back());
    EXPECT_EQ((std::vector<int32_t>{5, 1, 8}), Version());
    EXPECT_EQ(applied7, ThreatOf("198.51.100.7"));

    // Other files: the overlay is theirs no more.
    Restart(Config());
    InstallVersion51();
    reloadDuringTheFetch(
        [&] { ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(3, 5, 2)), m_type3v52)); }, false);
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version()) << "the oldest type's version";
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.7"));
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.8"));
    EXPECT_EQ(8u, MaskAt("203.0.113.77")) << "type 3 at 5.2";

    m_updates.Set({Element(1, {}, {rtu7, rtu8})});
    Cycle();
    EXPECT_EQ((std::vector<std::string>{"1|5|1|0", "3|5|2|0"}), m_updates.Requests().back());
    EXPECT_EQ(applied7, ThreatOf("198.51.100.7"));
    EXPECT_EQ(4u, MaskAt("198.51.100.8"));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 8}), Version());
}

// On the host's loop a reload may come between two steps of a cycle that has already put a
// type's new file in place (here while type 3's patch runs): the files read then are not those
// the overlay was applied to, so they start from an empty overlay at update 0, as any other
// files do; the cycle installs its own database after and ends at the service's version.
TEST_P(IpDbManagerNativeOnly, AReloadAfterTheCycleTookAFileDropsTheOverlayOfTheOldOne) {
    if (GetParam() != CycleMode::Event)
        GTEST_SKIP() << "only on the host's loop does a reload come between two steps";
    const std::string started = m_root.File("type-3-patch");
    const std::string gate = m_root.File("gate");
    // Type 1's patch goes to the real xdelta3 at once; type 3's waits for the gate.
    const std::string gated = WriteScript(
        m_root, "gated-xdelta3",
        "case \"$4\" in *part_3_*) touch '" + started + "'; while [ ! -e '" + gate +
            "' ]; do sleep 0.01; done;; esac\nexec xdelta3 \"$@\"");
    Orvex::ConfigData data = Config();
    data.XDelta3Path = gated;
    Restart(data);
    InstallVersion51();
    m_updates.Set(
        {Element(1, {}, {Publish("ip_rtu.v_1", IpRtuBody({RtuRow('+', "198.51.100.7", 1)}), 1)})});
    Cycle();
    ASSERT_EQ((std::vector<int32_t>{5, 1, 1}), Version());
    ASSERT_EQ(1u, MaskAt("198.51.100.7"));

    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))}),
                   Element(3, {Publish("part_3_5_2.dif", MakePatch(m_type3v51, m_type3v52))})});
    IpDbManager& manager = IpDbManager::Instance();
    EXPECT_TRUE(Orvex::IpCheckForUpdate());
    ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return FileExists(started); }));
    m_updates.Set({});
    EXPECT_TRUE(Orvex::IpLoadExisting());
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version()) << "type 1 at 5.2 read with type 3 at 5.1";
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.7")) << "the RTU item of type 1 at 5.1";
    EXPECT_EQ(2u, MaskAt("198.51.100.1")) << "type 1 at 5.2";

    ASSERT_TRUE(WriteBytes(gate, ""));
    ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return !manager.IsActive(); }));
    EXPECT_EQ((std::vector<int32_t>{5, 2, 0}), Version());
    EXPECT_EQ(8u, MaskAt("203.0.113.77")) << "type 3 at 5.2";
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.7"));
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 2), m_type1v52}, {IpDbFileName(3, 5, 2), m_type3v52}}),
              Snapshot(m_dbDir));
}

// RTU numbers in the answer that leave one out, come out of order or are at or below the update
// in use: the items past a gap are installed, but the update number stops below the gap, so
// the next check asks for it; a stale item is never fetched, so it cannot undo a correction.
TEST_P(IpDbManagerNativeOnly, AnRtuGapIsFetchedLaterAndAStaleItemIsSkipped) {
    InstallVersion51();
    const IpUpdateItem rtu1 = Publish("ip_rtu.v_1", IpRtuBody({RtuRow('+', "198.51.100.1", 1)}), 1);
    const IpUpdateItem rtu2 = Publish("ip_rtu.v_2", IpRtuBody({RtuRow('+', "198.51.100.2", 2)}), 2);
    const IpUpdateItem rtu3 =
        Publish("ip_rtu.v_3",
                IpRtuBody({RtuRow('+', "198.51.100.3", 4), RtuRow('*', "198.51.100.1", 16)}), 3);
    // What item 1 held before its correction by item 3.
    const IpUpdateItem staleRtu1 =
        Publish("ip_rtu.v_1.stale", IpRtuBody({RtuRow('+', "198.51.100.1", 1)}), 1);
    IpUpdateItem stale1 = staleRtu1;
    stale1.name = "ip_rtu.v_1";
    auto fetches = [&](const std::string& name) {
        const std::string log = m_nginx.AccessLog();
        size_t count = 0;
        for (size_t at = log.find("/" + name + " "); at != std::string::npos;
             at = log.find("/" + name + " ", at + 1))
            ++count;
        return count;
    };

    m_updates.Set({Element(1, {}, {rtu1, rtu3})});
    Cycle();
    EXPECT_EQ((std::vector<int32_t>{5, 1, 1}), Version()) << "below the number left out";
    EXPECT_EQ(16u, MaskAt("198.51.100.1"));
    EXPECT_EQ(kNoRecord, MaskAt("198.51.100.2"));
    EXPECT_EQ(4u, MaskAt("198.51.100.3")) << "past the gap, installed all the same";

    // The service offers everything from 1 on, out of order: 1 is skipped, 2 comes before 3.
    m_updates.Set({Element(1, {}, {rtu3, stale1, rtu2})});
    CapturedLog log(3);
    Cycle();
    EXPECT_TRUE(log.Contains("Skipping IP ip_rtu.v_1: update 1 is in use")) << log.Text();
    EXPECT_EQ((std::vector<std::string>{"1|5|1|1", "3|5|1|1"}), m_updates.Requests().back());
    EXPECT_EQ(0u, fetches("ip_rtu.v_1.stale"));
    const std::string access = m_nginx.AccessLog();
    EXPECT_LT(access.rfind("/ip_rtu.v_2 "), access.rfind("/ip_rtu.v_3 "));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 3}), Version());
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 2u), ThreatOf("198.51.100.2"));
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 16u), ThreatOf("198.51.100.1"))
        << "the correction stays";
    EXPECT_EQ(4u, MaskAt("198.51.100.3"));

    // At update 3, items 1 and 2 offered again are stale: nothing is fetched.
    const size_t before = NginxRequests();
    m_updates.Set({Element(1, {}, {rtu2, stale1})});
    Cycle();
    EXPECT_EQ(before, NginxRequests());
    EXPECT_EQ((std::vector<int32_t>{5, 1, 3}), Version());
    EXPECT_EQ(16u, MaskAt("198.51.100.1"));

    // The number right above the one in use missing: 5 answers, the version waits for 4.
    const IpUpdateItem rtu4 = Publish("ip_rtu.v_4", IpRtuBody({RtuRow('+', "198.51.100.4", 8)}), 4);
    const IpUpdateItem rtu5 = Publish("ip_rtu.v_5", IpRtuBody({RtuRow('-', "198.51.100.3", 0)}), 5);
    m_updates.Set({Element(1, {}, {rtu5})});
    Cycle();
    EXPECT_EQ((std::vector<int32_t>{5, 1, 3}), Version());
    EXPECT_EQ(0u, MaskAt("198.51.100.3"));
    m_updates.Set({Element(1, {}, {rtu4, rtu5})});
    Cycle();
    EXPECT_EQ((std::vector<std::string>{"1|5|1|3", "3|5|1|3"}), m_updates.Requests().back());
    EXPECT_EQ((std::vector<int32_t>{5, 1, 5}), Version());
    EXPECT_EQ(8u, MaskAt("198.51.100.4"));
    EXPECT_EQ(0u, MaskAt("198.51.100.3"));
}

TEST_P(IpDbManagerNativeOnly, WithRtuOffNoRtuItemIsFetched) {
    Orvex::ConfigData data = Config();
    data.EnableIpRtu = 0;
    Restart(data);
    InstallVersion51();
    m_updates.Set(
        {Element(1, {}, {Publish("ip_rtu.v_5", IpRtuBody({RtuRow('+', "198.51.100.3", 1)}), 5)})});
    Cycle();
    EXPECT_EQ(std::string::npos, m_nginx.AccessLog().find("ip_rtu.v_5"));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version());
}

// Names that would write outside the database directory, be read as an option or be taken for
// a staged download, and patches whose result could not be named or would overwrite a current
// file, end the cycle before anything is downloaded.
TEST_P(IpDbManagerNativeOnly, UnsafeNamesEndTheCycleBeforeAnyDownload) {
    InstallVersion51();
    IpUpdateItem served = Publish(IpDbFileName(1, 5, 2), m_type1v52);
    IpUpdateItem rtu = Publish("ip_rtu.v_5", IpRtuBody({RtuRow('+', "198.51.100.3", 1)}), 5);
    auto named = [&](const std::string& name) {
        IpUpdateItem item = served;
        item.name = name;
        return std::vector<IpUpdateElement>{
            Element(3, {Publish(IpDbFileName(3, 5, 2), m_type3v52)}), Element(1, {item}, {rtu})};
    };
    const struct {
        const char* name;
        std::vector<IpUpdateElement> answer;
    } cases[] = {
        {"empty name", named("")},
        {"absolute name", named(m_root.File("escaped.txt"))},
        {"name with a directory", named("sub/tq_ip_1_5_2.txt")},
        {"parent directory", named("../tq_ip_1_5_2.txt")},
        {"an option", named("-rf")},
        {"a control character", named("tq_ip\n1_5_2.txt")},
        {"a staging name", named("tq_ip_1_5_2.txt.download")},
        {"a patch too short to rename", named("part_x")},
        {"a patch whose result is another type's current file", named("part_3_5_1.dif")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_updates.Set(c.answer);
        ExpectRefusedBeforeAnyDownload([&] { Cycle(); }, "Refusing IP database");
        EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version());
    }
    // The cycle after them works.
    m_updates.Set({Element(1, {served}, {rtu})});
    Cycle();
    EXPECT_EQ(2u, MaskAt("198.51.100.1"));
    EXPECT_EQ(1u, MaskAt("198.51.100.3"));
}

TEST_P(IpDbManagerNativeOnly, OrphanedCompletionsChangeNothing) {
    InstallVersion51();
    const DirectorySnapshot before = Snapshot(m_dbDir);
    IpDbManager& manager = IpDbManager::Instance();
    CapturedLog log(1);
    Orvex::IpDownloadContext file{IpDbFileName(1, 5, 9), 4, true};
    manager.DownloadComplete("", file, true);
    EXPECT_TRUE(log.Contains("Orphaned IP Db update: tq_ip_1_5_9.txt")) << log.Text();
    Orvex::IpDownloadContext rtu{"ip_rtu.v_9", 0, false};
    Orvex::HttpGetRequest request;
    request.context = &rtu;
    request.status = Orvex::StatusCloud;
    request.data = {'+', 'x', '\t', '1', '\t', '3', '2', '\t', '1', '\n', '\0'};
    manager.RtuDownloadComplete(request);
    EXPECT_TRUE(log.Contains("Orphaned IP RTU update ip_rtu.v_9")) << log.Text();
    EXPECT_FALSE(manager.IsActive());
    EXPECT_EQ(before, Snapshot(m_dbDir));
    EXPECT_EQ((std::vector<int32_t>{5, 1, 0}), Version());
    EXPECT_EQ(2u | 8u, MaskAt("192.0.2.7"));
}

TEST_P(IpDbManagerNativeOnly, ASecondCheckWhileOneIsActiveStartsNothing) {
    // The host's loop belongs to one thread; the first check would need a second one.
    if (GetParam() == CycleMode::Event)
        GTEST_SKIP() << "two threads in one cycle: not for event mode, whose loop is one thread's";
    Orvex::ConfigData data = Config();
    data.RcvTimeout = 20;
    Restart(data);
    m_updates.Set({Element(1, {Publish(IpDbFileName(1, 5, 1), m_type1v51)})});
    m_updates.Close();
    IpDbManager& manager = IpDbManager::Instance();
    std::thread first([&] { manager.CheckForUpdate(); });
    ASSERT_TRUE(m_updates.WaitForCount(1));
    EXPECT_TRUE(manager.IsActive());
    {
        CapturedLog log(5);
        manager.CheckForUpdate();
        EXPECT_TRUE(log.Contains("IpDbManager: CheckForUpdate(active)")) << log.Text();
    }
    m_updates.Open();
    first.join();
    ASSERT_TRUE(WaitFor([&] { return !manager.IsActive(); }));
    EXPECT_EQ(1u, m_updates.Count());
    EXPECT_EQ(2u, MaskAt("10.9.9.9"));
}

TEST_P(IpDbManagerNativeOnly, AShutdownInTheMiddleOfACycleLeavesTheNextStartFree) {
    m_updates.Set({Element(1, {Publish(IpDbFileName(1, 5, 1), m_type1v51)})});
    IpDbManager& manager = IpDbManager::Instance();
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
            Orvex::Shutdown();
            Orvex::SetPoller(&poll);
            ASSERT_TRUE(Orvex::Initialize());
        }
        manager.CheckForUpdate();
    }
    EXPECT_TRUE(manager.IsActive());
    Orvex::Shutdown();
    m_updates.Open();
    EXPECT_FALSE(manager.IsActive()) << "the IP module's shut-down ends the cut cycle";
    EXPECT_EQ(DirectorySnapshot(), Snapshot(m_dbDir));

    Orvex::SetPoller(nullptr);
    Start(Config());
    Cycle();
    EXPECT_EQ(2u, MaskAt("10.9.9.9"));
    EXPECT_EQ(DirectorySnapshot({{IpDbFileName(1, 5, 1), m_type1v51}}), Snapshot(m_dbDir));
}

// A second library, in another process (the sample program, with both local databases on), started
// on the directory while this one's cycle waits in its patch step: it says the directory is in
// use, touches nothing there (the staged patch stays) and answers its lookups from the service;
// this cycle's patch then applies.
TEST_P(IpDbManagerNativeOnly, ASecondProcessOnTheDirectoryTouchesNothingOfIt) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    PatchTimeLimit limit(std::chrono::seconds(60));
    const std::string waiting = m_root.File("patch-waits");
    const std::string go = m_root.File("patch-go");
    Orvex::ConfigData data = Config();
    data.XDelta3Path = WriteScript(m_root, "waiting-xdelta3",
                                   "touch '" + waiting + "'\nwhile [ ! -e '" + go +
                                       "' ]; do sleep 0.02; done\nexec xdelta3 \"$@\"");
    Restart(data);
    InstallVersion51();
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))})});
    IpDbManager& manager = IpDbManager::Instance();
    auto idle = [&] { return !manager.IsActive(); };
    auto patchWaits = [&] { return FileExists(waiting); };
    std::thread synchronous;
    bool reached = false;
    if (GetParam() == CycleMode::Sync) {
        synchronous = std::thread([] { Orvex::IpCheckForUpdate(); });
        reached = WaitFor(patchWaits);
    } else {
        EXPECT_TRUE(Orvex::IpCheckForUpdate());
        reached =
            GetParam() == CycleMode::Event ? RunLoopUntil(m_poll, patchWaits) : WaitFor(patchWaits);
    }
    EXPECT_TRUE(reached) << "the cycle did not reach its patch step";
    const DirectorySnapshot during = Snapshot(m_dbDir);
    EXPECT_EQ(1u, during.count("part_1_5_2.dif.download")) << "the staged patch";

    FakeUrlService urls(m_service);
    urls.AnswerInfo("www.example.com/news", FakeUrlService::Info({{7, 92}}, 85));
    ClassifyProgram second(m_service.address(), m_service.FramedPort(),
                           "LogLevel = ERROR\nEnableUrlDb = yes\nEnableIp = yes\nEnableIpDb = yes\n"
                           "LocalDatabaseDirectory = " +
                               m_dbDir + "\n");
    const ClassifyProgram::Outcome outcome = second.Run({"www.example.com/news"});
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("status: cloud (1)")) << outcome.output;
    const std::string secondLog = ReadFile(second.logFile());
    EXPECT_NE(std::string::npos, secondLog.find("Database directory " + m_dbDir +
                                                " is in use by another running library"))
        << secondLog;
    EXPECT_EQ(during, Snapshot(m_dbDir)) << "the second library changed the directory";

    EXPECT_TRUE(WriteBytes(go, ""));
    if (GetParam() == CycleMode::Sync) {
        synchronous.join();
    } else {
        EXPECT_TRUE(GetParam() == CycleMode::Event ? RunLoopUntil(m_poll, idle) : WaitFor(idle));
    }
    EXPECT_EQ(IpDbFileName(1, 5, 2), CurrentFile(1)) << "the patch applied";
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 2u), ThreatOf("198.51.100.1"));
}

// A library kept out of the directory by another running one loads nothing from it, asks the
// service nothing and leaves every file there alone; once the other has ended (kill -9 here),
// its next check takes the directory over and starts as at start-up: it loads what is there,
// removes what a crash left and asks from the version it loaded.
TEST_P(IpDbManagerNativeOnly, OnceTheOtherLibraryEndsTheNextCheckTakesTheDirectoryOver) {
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(1, 5, 1)), m_type1v51));
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(3, 5, 1)), m_type3v51));
    const DirectorySnapshot files = Snapshot(m_dbDir);
    for (const std::string& name : StagingLeftovers()) ASSERT_TRUE(WriteBytes(DbFile(name), "x"));
    const DirectorySnapshot before = Snapshot(m_dbDir);
    LockHolder other(DbFile(Orvex::DbDirectoryLock::kFileName));
    ASSERT_TRUE(other.holds());
    CapturedLog log(1);
    Cycle(true);
    Cycle();
    EXPECT_EQ(1u,
              log.Count("Database directory " + m_dbDir + " is in use by another running library"))
        << log.Text();
    EXPECT_EQ(before, Snapshot(m_dbDir));
    EXPECT_TRUE(m_updates.Requests().empty());
    EXPECT_EQ(kNoRecord, MaskAt("192.0.2.7"));

    other.Kill();
    Cycle();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1|5|1|0", "3|5|1|0"}}),
              m_updates.Requests());
    EXPECT_EQ(files, Snapshot(m_dbDir));
    EXPECT_EQ(std::make_pair(static_cast<int>(Orvex::StatusLocalDb), 2u | 8u),
              ThreatOf("192.0.2.7"));
}

// A download or RTU fetch that the shut-down drops unanswered: its context and request are
// freed (the address sanitizer build reports them otherwise), the flag cleared, no file left.
TEST_P(IpDbManagerNativeOnly, AShutdownDuringADownloadLeavesNothingBehind) {
    if (GetParam() != CycleMode::Event) GTEST_SKIP() << "only the event loop leaves it waiting";
    const std::string url = SilentUrl("stall");
    ASSERT_FALSE(url.empty());
    const IpUpdateItem stalled{IpDbFileName(1, 5, 1), Md5Hex("x"), url, 0};
    const IpUpdateItem stalledRtu{"ip_rtu.v_1", Md5Hex("x"), url, 1};
    const struct {
        const char* name;
        std::vector<IpUpdateElement> answer;
        const char* logged;
    } cases[] = {
        {"database file", {Element(1, {stalled})}, "Downloading IP database"},
        {"RTU item", {Element(1, {}, {stalledRtu})}, "Downloading IP ip_rtu.v_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Config());
        m_updates.Set(c.answer);
        CapturedLog log(3);
        EXPECT_TRUE(Orvex::IpCheckForUpdate());
        ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return log.Contains(c.logged); }));
        EXPECT_TRUE(IpDbManager::Instance().IsActive()) << log.Text();
        Orvex::Shutdown();
        EXPECT_FALSE(IpDbManager::Instance().IsActive());
        EXPECT_EQ(DirectorySnapshot(), Snapshot(m_dbDir));
    }
}

// A large database file: type 1, version 5.2, one /32 every 256 addresses from 100.0.0.0,
// with 198.51.100.1 (mask 2) and without 192.0.2.7.
std::string LargeType1v52(size_t records) {
    IpDbFileSpec spec;
    spec.type = 1;
    spec.major = 5;
    spec.minor = 2;
    spec.rows.reserve(records + 1);
    for (size_t i = 0; i < records; ++i) {
        IpDbRow row;
        row.ip = IpOf("100.0.0.0") + static_cast<uint32_t>(i) * 256;
        row.mask = 2;
        spec.rows.push_back(row);
    }
    spec.rows.push_back(IpRow("198.51.100.1", 2, 70));
    return IpDbFileText(spec);
}

// Large enough that reading it takes far longer than a tick, small enough for a test.
constexpr size_t kLargeRecords = 600000;

// In event mode the sum, the reading and the search data of a large file are made beside the
// host's loop: while each of those works is held at a gate, the loop goes on ticking and
// answering from the database in use; released, the install ends and the new database answers.
// No tick's lookup finds neither.
TEST_P(IpDbManagerNativeOnly, ALargeInstallBesideTheLoopNeverHoldsItThreaded) {
    if (GetParam() != CycleMode::Event) GTEST_SKIP() << "only the event loop is the host's";
    InstallVersion51();
    const std::string large = LargeType1v52(kLargeRecords);
    m_updates.Set({Element(1, {Publish(IpDbFileName(1, 5, 2), large)})});
    IpDbManager& manager = IpDbManager::Instance();
    ASSERT_TRUE(RunInstallAtTheGate(
        m_poll, [] { return Orvex::IpCheckForUpdate(); }, [&] { return !manager.IsActive(); },
        [] {
            // The two telling addresses: one only in the database in use, one only in the new.
            const uint32_t before = MaskAt("192.0.2.7");
            const uint32_t added = MaskAt("198.51.100.1");
            if (before == (2u | 8u) && added == kNoRecord) return OffLoopGate::Answer::Old;
            if (before == 8u && added == 2u) return OffLoopGate::Answer::New;
            return OffLoopGate::Answer::Neither;
        }));
    EXPECT_EQ(IpDbFileName(1, 5, 2), CurrentFile(1));
    EXPECT_EQ(8u, MaskAt("192.0.2.7"));
    EXPECT_EQ(2u, MaskAt("100.0.1.0"));
}

// A shut-down while a large file is read beside the loop stops the reading and waits for its
// thread (the address sanitizer build reports a thread left touching what the shut-down freed);
// the next start loads the file the cycle took.
TEST_P(IpDbManagerNativeOnly, AShutdownDuringAnInstallBesideTheLoopEndsItThreaded) {
    if (GetParam() != CycleMode::Event) GTEST_SKIP() << "only the event loop reads beside itself";
    InstallVersion51();
    m_updates.Set({Element(1, {Publish(IpDbFileName(1, 5, 2), LargeType1v52(kLargeRecords))})});
    CapturedLog log(3);
    EXPECT_TRUE(Orvex::IpCheckForUpdate());
    const std::string reading = "Processing " + DbFile(IpDbFileName(1, 5, 2));
    ASSERT_TRUE(RunLoopUntil(m_poll, [&] { return log.Contains(reading); })) << log.Text();
    Orvex::Shutdown();
    EXPECT_FALSE(IpDbManager::Instance().IsActive());

    m_updates.Set({});
    Orvex::SetPoller(nullptr);
    Start(Config());
    Cycle(true);
    EXPECT_EQ(8u, MaskAt("192.0.2.7"));
    EXPECT_EQ(2u, MaskAt("198.51.100.1"));
}

// The host's LoadExisting and ThreatMaskFile while a step patches on a worker thread wait for
// the step: they see the set as the step left it, never half-way.
TEST_P(IpDbManagerNativeOnly, HostCallsWaitForAStepOnAnotherThreadThreaded) {
    if (GetParam() != CycleMode::Threaded) GTEST_SKIP() << "needs a worker thread";
    InstallVersion51();
    const std::string started = m_root.File("started");
    const std::string gate = m_root.File("gate");
    std::string gated = WriteScript(m_root, "gated-xdelta3",
                                    "touch '" + started + "'\nwhile [ ! -e '" + gate +
                                        "' ]; do sleep 0.01; done\n" + "exec xdelta3 \"$@\"");
    Orvex::ConfigData data = Config();
    data.XDelta3Path = gated;
    Restart(data);
    InstallVersion51();
    m_updates.Set({Element(1, {Publish("part_1_5_2.dif", MakePatch(m_type1v51, m_type1v52))})});
    IpDbManager& manager = IpDbManager::Instance();
    manager.CheckForUpdate();
    ASSERT_TRUE(WaitFor([&] { return FileExists(started); }));
    std::string seen;
    std::thread host([&] { seen = CurrentFile(1); });
    std::thread loader([&] { manager.LoadExisting(); });
    ASSERT_TRUE(WriteBytes(gate, ""));
    host.join();
    loader.join();
    EXPECT_EQ(IpDbFileName(1, 5, 2), seen) << "the name after the patch step";
    ASSERT_TRUE(WaitFor([&] { return !manager.IsActive(); }));
    EXPECT_EQ(2u, MaskAt("198.51.100.1"));
    EXPECT_EQ(DirectorySnapshot(
                  {{IpDbFileName(1, 5, 2), m_type1v52}, {IpDbFileName(3, 5, 1), m_type3v51}}),
              Snapshot(m_dbDir));
}

TEST_P(IpDbManagerNativeOnly, ThreatMaskFileCopiesTheCurrentName) {
    InstallVersion51();
    IpDbManager& manager = IpDbManager::Instance();
    char buffer[8] = "xxxxxxx";
    EXPECT_TRUE(manager.ThreatMaskFile(1, buffer, sizeof buffer));
    EXPECT_STREQ("tq_ip_1", buffer);
    EXPECT_FALSE(manager.ThreatMaskFile(1, buffer, 0));
    EXPECT_FALSE(manager.ThreatMaskFile(1, nullptr, sizeof buffer));
    EXPECT_FALSE(manager.ThreatMaskFile(2, buffer, sizeof buffer));
    EXPECT_FALSE(manager.ThreatMaskFile(-1, buffer, sizeof buffer));
    EXPECT_EQ(IpDbFileName(3, 5, 1), CurrentFile(3));
}

INSTANTIATE_TEST_SUITE_P(Modes, IpDbManagerNativeOnly,
                         ::testing::Values(CycleMode::Sync, CycleMode::Threaded, CycleMode::Event),
                         CycleModeName);

// The background loop: the start-up load and check at once, then checks every period (0
// minutes meaning 1), ending within its wait when the library shuts down.
class IpDbUpdateTaskNativeOnly : public IpDbManagerTest {};

TEST_P(IpDbUpdateTaskNativeOnly, StartsWithTheLibraryWhenThereIsAThreadPool) {
    Stop();
    ASSERT_TRUE(WriteBytes(DbFile(IpDbFileName(3, 5, 1)), m_type3v51));
    m_updates.Set({Element(1, {Publish(IpDbFileName(1, 5, 1), m_type1v51)})});
    CapturedLog log(4);
    Orvex::ConfigData data = Config();
    data.EnableIpDb = 1;
    data.IpUpdateTimeMins = 0;
    Start(data);
    if (GetParam() == CycleMode::Threaded) {
        ASSERT_TRUE(WaitFor([] { return MaskAt("10.9.9.9") == 2u; }));
        ASSERT_TRUE(WaitFor([] { return !IpDbManager::Instance().IsActive(); }));
        // A period of 0 would ask again at once, and again.
        EXPECT_FALSE(m_updates.WaitForCount(3, 2000));
        EXPECT_EQ((std::vector<std::string>{"1|5|1|0", "3|5|1|0"}), m_updates.Requests()[0]);
    } else {
        // Without a thread pool nothing is loaded until the host asks.
        EXPECT_EQ(0u, m_updates.Count());
        EXPECT_EQ(kNoRecord, MaskAt("192.0.2.7"));
        Cycle(true);
    }
    EXPECT_EQ(8u | 2u, MaskAt("192.0.2.7"));
    EXPECT_EQ(2u, MaskAt("10.9.9.9"));
    Orvex::Shutdown();
    EXPECT_EQ(GetParam() == CycleMode::Threaded, log.Contains("IpDbUpdateTask: Exiting"))
        << log.Text();
}

// After the start-up cycle the loop asks again every "IpUpdateTimeMins", from the version in
// use (minutes shortened to a second for the test).
TEST_P(IpDbUpdateTaskNativeOnly, ChecksAgainEveryPeriod) {
    if (GetParam() != CycleMode::Threaded) GTEST_SKIP() << "the loop runs only with a thread pool";
    Stop();
    ShortMinutes shortMinutes;
    IpUpdateElement type1 = Element(1, {Publish(IpDbFileName(1, 5, 1), m_type1v51)});
    type1.newMajor = 5;
    type1.newMinor = 1;
    m_updates.Set({type1});
    Orvex::ConfigData data = Config();
    data.EnableIpDb = 1;
    data.IpUpdateTimeMins = 1;
    data.UrlUpdateTimeMins = 600;
    Start(data);
    ASSERT_TRUE(WaitFor([] { return MaskAt("10.9.9.9") == 2u; }));
    m_updates.Set({});
    ASSERT_TRUE(m_updates.WaitForCount(3, 20000)) << "two checks after the start-up cycle";
    const std::vector<std::vector<std::string>> asked = m_updates.Requests();
    EXPECT_EQ((std::vector<std::string>{"1|0|0|0", "3|0|0|0"}), asked[0]);
    EXPECT_EQ((std::vector<std::string>{"1|5|1|0", "3|5|1|0"}), asked[1]);
    EXPECT_EQ((std::vector<std::string>{"1|5|1|0", "3|5|1|0"}), asked[2]);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, IpDbUpdateTaskNativeOnly,
                         ::testing::Values(CycleMode::Sync, CycleMode::Threaded), CycleModeName);

}  // namespace
}  // namespace OrvexTest
