// Discovery of the current database files, loading and merging them, deleting old ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ip/IpDbFiles.h"
#include "tests/ip/IpDbTestSupport.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

using Orvex::IpDbFiles;

// Checks which database files are taken into use, how their rows become the shared database, and
// which files are deleted. A test writes files into a directory, FindExisting fills the set of
// current files, one for each type, and LoadCurrent reads that set and installs list, version and
// type mask in Db(). FindExisting comes first, since LoadCurrent goes by the set and not by the
// directory. RemoveOldFiles judges by name and spares what the set holds. Files and database
// outlast each step, so loops that reuse them clear them between cases.
class IpDbFilesTest : public IpDbTestBase {
  protected:
    // Type and version go into the header while the name is free, so a test can use a name that
    // says nothing of the version.
    std::string File(const std::string& name, int type, int major, int minor,
                     const std::vector<IpDbRow>& rows = {}) {
        IpDbFileSpec spec;
        spec.type = type;
        spec.major = major;
        spec.minor = minor;
        spec.rows = rows;
        EXPECT_TRUE(WriteIpDbFile(m_dir.File(name), spec));
        return name;
    }
    std::vector<std::string> Names() { return DirectoryEntries(m_dir.path()); }

    // One object serves the whole test, so its set outlives a FindExisting that finds nothing.
    IpDbFiles m_files;
};

// A type is used when its bit in the mask is set: 4097 is 2^12 + 2^0 and keeps types 12 and 0. The
// value 4096 alone is a case apart, which deletes type 12 and keeps 31. Type 40 has no bit among
// the 32, so even a full mask drops it.
TEST_F(IpDbFilesTest, DiscoveryByMask) {
    struct Case {
        const char* name;
        uint32_t mask;
        std::vector<int> types;  // one file per type, named tq_ip_<type>_1_0.txt
        std::vector<uint32_t> kept;
    } cases[] = {
        {"4096 keeps type 31 and deletes 12", 4096, {12, 31}, {31}},
        {"4097 keeps 0 and 12, deletes 31", 4097, {0, 12, 31}, {0, 12}},
        {"type 40 is always deleted", 0xffffffffu, {1, 40}, {1}},
        {"type 255 is neither used nor deleted", 0xffffffffu, {255, 2}, {2}},
    };
    for (const Case& c : cases) {
        // Each case has its own directory, and the process-wide configuration must name it and
        // carry the mask before the search runs.
        TempDir dir;
        Orvex::ConfigData data = IpTestConfig(dir.path());
        data.IpFileMask = c.mask;
        Orvex::Configuration::Instance().SetConfigParams(data);
        std::vector<std::string> expectedNames;
        for (int type : c.types) {
            IpDbFileSpec spec;
            spec.type = type;
            WriteIpDbFile(dir.File(IpDbFileName(type, 1, 0)), spec);
        }
        IpDbFiles files;
        EXPECT_EQ(files.FindExisting(), !c.kept.empty()) << c.name;
        std::vector<uint32_t> kept;
        for (const auto& entry : files.CurrentFiles()) kept.push_back(entry.first);
        EXPECT_EQ(kept, c.kept) << c.name;
        for (int type : c.types) {
            bool present = FileExists(dir.File(IpDbFileName(type, 1, 0)));
            // Type 255 has to stay on disk although kept does not list it; the other files stay
            // just when their type is kept.
            bool expected = type == 255;
            for (uint32_t k : c.kept) expected = expected || static_cast<int>(k) == type;
            EXPECT_EQ(present, expected) << c.name << " type " << type;
        }
    }
}

// The name decides whether discovery may delete a file. notes.txt holds the same line as
// tq_ip_bad.txt and stays, while the latter has a database file's name but no header and goes.
TEST_F(IpDbFilesTest, OtherNamesAreNeverTouchedAndInvalidFilesAreDeleted) {
    m_dir.Write("notes.txt", "167772160\t8\t1\t0\n");
    m_dir.Write("part_1_2_0.dif", "binary");
    m_dir.Write("tq_ip_bad.txt", "167772160\t8\t1\t0\n");
    File("tq_ip_1_1_0.txt", 1, 1, 0);
    CapturedLog log(1);
    EXPECT_TRUE(m_files.FindExisting());
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"notes.txt", "part_1_2_0.dif", "tq_ip_1_1_0.txt"}));
    EXPECT_TRUE(log.Contains("has invalid format")) << log.Text();

    // A file that the set names is never deleted (see the next test).
    m_files.CurrentFiles().clear();
    // With the set emptied the name alone counts, and it does not carry the pair 9_9.
    m_files.RemoveOldFiles(9, 9);
    EXPECT_EQ(Names(), (std::vector<std::string>{"notes.txt", "part_1_2_0.dif"}));
}

// A type whose update failed keeps its older file in the set, and a download still being
// verified belongs to the update cycle: neither is deleted for not holding the new version,
// nor read or deleted by discovery.
TEST_F(IpDbFilesTest, CurrentFilesAndStagedDownloadsAreKept) {
    File("tq_ip_1_5_1.txt", 1, 5, 1);
    File("tq_ip_3_5_2.txt", 3, 5, 2);
    File("tq_ip_3_5_3.txt.download", 3, 5, 3);
    m_dir.Write("tq_ip_1_5_2.txt.download.part.7.1", "partial");
    ASSERT_TRUE(m_files.FindExisting());
    // The .download file has the newer version 5.3, but discovery passes it over and 5.2 remains
    // current.
    EXPECT_EQ(m_files.CurrentFiles().at(3).name, "tq_ip_3_5_2.txt");
    // tq_ip_1_5_1.txt does not carry 5_2 in its name and stays because the set holds it.
    m_files.RemoveOldFiles(5, 2);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"tq_ip_1_5_1.txt", "tq_ip_1_5_2.txt.download.part.7.1",
                                        "tq_ip_3_5_2.txt", "tq_ip_3_5_3.txt.download"}));
}

TEST_F(IpDbFilesTest, AnEmptyDirectoryKeepsTheSet) {
    File("tq_ip_1_1_0.txt", 1, 1, 0);
    ASSERT_TRUE(m_files.FindExisting());
    ASSERT_EQ(unlink(m_dir.File("tq_ip_1_1_0.txt").c_str()), 0);
    // A false result does not mean an empty set: the entry of type 1 stays, though its file is
    // gone.
    EXPECT_FALSE(m_files.FindExisting());
    EXPECT_EQ(m_files.CurrentFiles().size(), 1u);
}

// Versions are compared as numbers and read from the header: 5.10 beats 5.2, which a comparison as
// text would turn round. The file that loses is deleted during discovery.
TEST_F(IpDbFilesTest, TheNewestVersionOfATypeWins) {
    File("tq_ip_a.txt", 3, 5, 2);
    File("tq_ip_b.txt", 3, 5, 10);
    ASSERT_TRUE(m_files.FindExisting());
    EXPECT_EQ(m_files.CurrentFiles().at(3).name, "tq_ip_b.txt");
    EXPECT_EQ(m_files.CurrentFiles().at(3).minor, 10);
    EXPECT_EQ(Names(), std::vector<std::string>{"tq_ip_b.txt"});

    // Equal versions: the one listed later goes, whichever it is.
    File("tq_ip_c.txt", 3, 5, 10);
    ASSERT_TRUE(m_files.FindExisting());
    EXPECT_EQ(Names().size(), 1u);
    EXPECT_EQ(Names()[0], m_files.CurrentFiles().at(3).name);
}

TEST_F(IpDbFilesTest, LoadingMergesTypesAndInstallsVersionAndMask) {
    File(IpDbFileName(1, 4, 2), 1, 4, 2,
         {IpRow("192.0.2.1", 1, 50), IpRow("198.51.100.0/24", 1, 20), IpRow("10.0.0.0/8", 1, 1)});
    File(IpDbFileName(3, 4, 2), 3, 4, 2,
         {IpRow("192.0.2.1", 4, 60), IpRow("198.51.100.9", 4, 70), IpRow("203.0.113.5", 4, 80)});
    File(IpDbFileName(1, 4, 1), 1, 4, 1);  // older: deleted by discovery
    m_dir.Write("tq_ip_9_3_9.txt", "");    // no header: deleted by discovery
    CapturedLog log(3);
    ASSERT_TRUE(m_files.FindExisting());
    m_files.LoadCurrent();
    EXPECT_TRUE(log.Contains("Loaded 5 unique records")) << log.Text();
    EXPECT_TRUE(log.Contains("ReadIpLine: cache")) << log.Text();

    int32_t major, minor, update;
    ASSERT_TRUE(Db().GetDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 2);
    // Bit n stands for type n, so types 1 and 3 give 2 + 8.
    EXPECT_EQ(Db().GetMask(), (1u << 1) | (1u << 3));
    EXPECT_EQ(Db().DatabaseRecordCount(), 5u);
    auto same = Db().GetClassification(IpOf("192.0.2.1"), true);
    ASSERT_TRUE(same);
    // The mask joins 1 from type 1 and 4 from type 3. The reputation is not joined: for the same
    // block that of the first type stays.
    EXPECT_EQ(same->threatMask, 5u);
    EXPECT_EQ(same->reputation, 50);
    // A type-3 address inside a type-1 block: both types there, only type 1 elsewhere in it.
    auto inside = Db().GetClassification(IpOf("198.51.100.9"), true);
    // The /32 of type 3 is the more specific block and supplies prefix and reputation, while the
    // /24 of type 1 still adds its bit.
    EXPECT_EQ(inside->prefix, 32);
    EXPECT_EQ(inside->threatMask, 5u);
    EXPECT_EQ(inside->reputation, 70);
    EXPECT_EQ(Db().GetClassification(IpOf("198.51.100.10"), true)->threatMask, 1u);
    EXPECT_EQ(Db().GetClassification(IpOf("203.0.113.5"), true)->threatMask, 4u);
    EXPECT_EQ(Db().GetClassification(IpOf("10.9.9.9"), true)->threatMask, 1u);
    for (const auto& entry : m_files.CurrentFiles()) EXPECT_TRUE(entry.second.loaded);
    EXPECT_EQ(Names(), (std::vector<std::string>{IpDbFileName(1, 4, 2), IpDbFileName(3, 4, 2)}));
}

// Types at different versions (a crash between two types' files, a failed patch of one): the
// database claims the oldest, whichever type holds it, and every type's blocks answer.
TEST_F(IpDbFilesTest, TypesAtDifferentVersionsClaimTheOldest) {
    const struct {
        const char* name;
        std::vector<int> versions;  // minor of types 1, 3 and 5 at major 4
        int32_t minor;
    } cases[] = {
        {"the last type behind", {2, 2, 1}, 1},
        {"the first type behind", {1, 3, 3}, 1},
        {"the middle type behind", {3, 0, 2}, 0},
        {"all alike", {2, 2, 2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts empty. A leftover file would win over a new one: type 1 at 4.2 from the
        // first case is newer than its 4.1 in the second, and discovery keeps the newest.
        Db().Shutdown();
        for (const std::string& name : Names()) unlink(m_dir.File(name).c_str());
        const int types[] = {1, 3, 5};
        for (int i = 0; i < 3; ++i) {
            const std::string address = "192.0.2." + std::to_string(types[i]);
            File(IpDbFileName(types[i], 4, c.versions[i]), types[i], 4, c.versions[i],
                 {IpRow(address, 1u << types[i], 10)});
        }
        ASSERT_TRUE(m_files.FindExisting());
        m_files.LoadCurrent();
        int32_t major = 0, minor = 0, update = 0;
        ASSERT_TRUE(Db().GetDatabaseVersion(major, minor, update));
        EXPECT_EQ(4, major);
        EXPECT_EQ(c.minor, minor);
        for (int type : types) {
            auto found = Db().GetClassification(IpOf("192.0.2." + std::to_string(type)), true);
            ASSERT_TRUE(found) << type;
            EXPECT_EQ(1u << type, found->threatMask);
        }
        EXPECT_EQ(3u, Names().size()) << "every type keeps its file";
    }
}

// Read again with keepOverlay, the files keep the overlay and its update number; otherwise the
// overlay goes and the update number is 0.
TEST_F(IpDbFilesTest, KeepOverlayKeepsTheRtuOverlayAndItsUpdate) {
    File(IpDbFileName(1, 4, 2), 1, 4, 2, {IpRow("10.0.0.0/8", 2, 40)});
    ASSERT_TRUE(m_files.FindExisting());
    m_files.LoadCurrent();
    Db().ApplyUpdate(ListOf({IpRow("10.1.1.1", 16, 0)}), 9);
    // The pass that keeps the overlay has to run first, since the other one drops it and nothing
    // adds it again.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        m_files.LoadCurrent(keep);
        int32_t major = 0, minor = 0, update = 0;
        Db().GetDatabaseVersion(major, minor, update);
        EXPECT_EQ(keep ? 9 : 0, update);
        // The overlay's answer replaces the one from the files: 16, not 2 | 16 = 18. Once it is
        // gone, the /8 answers with 2.
        EXPECT_EQ(keep ? 16u : 2u, Db().GetClassification(IpOf("10.1.1.1"), true)->threatMask);
        EXPECT_EQ(2u, Db().GetClassification(IpOf("10.2.2.2"), true)->threatMask);
    }
}

// The files of two and three types, nested and overlapping blocks among them: every address
// answers the union, over the types, of the mask of each type's most specific block that holds
// it, checked at every address where an answer may change against a search of every block.
TEST_F(IpDbFilesTest, TypesAnswerTheUnionOfEachTypesMostSpecificBlock) {
    struct Case {
        const char* name;
        std::vector<std::vector<IpDbRow>> types;  // types 1, 2, 3 in this order
    };
    const Case cases[] = {
        {"a /32 inside an earlier type's /24",
         {{IpRow("10.0.0.0/24", 2, 20)}, {IpRow("10.0.0.7", 8, 80)}}},
        {"a /8 that starts at an earlier type's /24",
         {{IpRow("10.0.0.0/24", 2, 20)}, {IpRow("10.0.0.0/8", 8, 80)}}},
        {"a /24 of the later type over a /32 of the earlier inside its /8",
         {{IpRow("10.0.0.0/8", 1, 10), IpRow("10.1.1.1", 16, 11)}, {IpRow("10.1.1.0/24", 8, 80)}}},
        {"the same block in two types",
         {{IpRow("192.0.2.0/24", 1, 10)}, {IpRow("192.0.2.0/24", 4, 40)}}},
        {"a more specific block hides its type's wider one",
         {{IpRow("10.0.0.0/8", 1, 10), IpRow("10.0.0.0/24", 32, 11)}, {IpRow("10.0.0.5", 2, 20)}}},
        {"an unaligned block beside an aligned one",
         {{IpRow("10.0.0.100/24", 1, 10)}, {IpRow("10.0.0.0/24", 2, 20)}}},
        {"disjoint blocks", {{IpRow("192.0.2.4", 1, 10)}, {IpRow("198.51.100.8", 2, 20)}}},
        {"three types nested",
         {{IpRow("10.0.0.0/8", 1, 10)},
          {IpRow("10.1.0.0/16", 2, 20)},
          {IpRow("10.1.2.0/24", 4, 40), IpRow("10.1.2.3", 8, 41)}}},
        {"three types at one address, /16, /24 and /32",
         {{IpRow("10.0.0.0/16", 1, 10)},
          {IpRow("10.0.0.0/24", 2, 20)},
          {IpRow("10.0.0.0", 4, 40)}}},
        {"three types, one block in all, one wider in the last",
         {{IpRow("203.0.113.0/24", 1, 10)},
          {IpRow("203.0.113.0/24", 2, 20), IpRow("203.0.113.9", 16, 21)},
          {IpRow("203.0.0.0/16", 4, 40), IpRow("203.0.113.0/24", 8, 41)}}},
        {"a type's answer changing inside another type's block",
         {{IpRow("10.0.0.0/16", 1, 10)},
          {IpRow("10.0.0.0/12", 2, 20), IpRow("10.0.64.0/13", 4, 21)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears and prepares the fixture by hand, as gtest does so once per test and not per
        // case. Members such as m_dir and m_files are not rebuilt by this, so the files are
        // unlinked at the end of each pass.
        TearDown();
        SetUp();
        for (size_t t = 0; t < c.types.size(); ++t) {
            int type = static_cast<int>(t) + 1;
            File(IpDbFileName(type, 2, 0), type, 2, 0, c.types[t]);
        }
        ASSERT_TRUE(m_files.FindExisting());
        m_files.LoadCurrent();
        for (uint32_t address : AddressesOf(c.types)) {
            UnionAnswer expected = UnionOf(c.types, address);
            auto found = Db().GetClassification(address, true);
            ASSERT_EQ(expected.found, found.has_value()) << DottedOf(address);
            if (!expected.found) continue;
            EXPECT_EQ(expected.mask, found->threatMask) << DottedOf(address);
            EXPECT_EQ(expected.prefix, found->prefix) << DottedOf(address);
            EXPECT_EQ(expected.reputation, found->reputation) << DottedOf(address);
        }
        Orvex::ConstClassificationList db = Db().GetDatabase();
        // Limits what uniting and the search may cost in memory: for five records the bound is 5 *
        // 16 + 64 = 144 bytes.
        EXPECT_LE(db->MemoryBytes(), 16 * db->size() + 64) << "bytes for the records and search";
        for (const std::string& name : Names()) unlink(m_dir.File(name).c_str());
    }
}

TEST_F(IpDbFilesTest, AnUnsortedFileIsSortedSoLookupsAndMergesFindEverything) {
    IpDbFileSpec first;
    first.type = 1;
    // The rows are written as listed, with the /8 after an address it holds, so loading has to
    // sort them before it can search or add the second type.
    first.sortRows = false;
    first.rows = {IpRow("203.0.113.0/24", 1), IpRow("10.0.0.1", 1), IpRow("192.0.2.0/24", 1),
                  IpRow("10.0.0.0/8", 1)};
    WriteIpDbFile(m_dir.File(IpDbFileName(1, 1, 0)), first);
    IpDbFileSpec second;
    second.type = 2;
    second.sortRows = false;
    second.rows = {IpRow("192.0.2.9", 2), IpRow("10.0.0.1", 2), IpRow("8.8.8.8", 2)};
    WriteIpDbFile(m_dir.File(IpDbFileName(2, 1, 0)), second);
    ASSERT_TRUE(m_files.FindExisting());
    m_files.LoadCurrent();
    EXPECT_EQ(Db().DatabaseRecordCount(), 6u);
    EXPECT_EQ(Db().GetClassification(IpOf("192.0.2.9"), true)->threatMask, 3u);
    EXPECT_EQ(Db().GetClassification(IpOf("192.0.2.10"), true)->threatMask, 1u);
    EXPECT_EQ(Db().GetClassification(IpOf("10.0.0.1"), true)->threatMask, 3u);
    EXPECT_EQ(Db().GetClassification(IpOf("10.0.0.2"), true)->threatMask, 1u);
    EXPECT_EQ(Db().GetClassification(IpOf("203.0.113.200"), true)->threatMask, 1u);
    EXPECT_EQ(Db().GetClassification(IpOf("8.8.8.8"), true)->threatMask, 2u);
    Orvex::ConstClassificationList db = Db().GetDatabase();
    // Equal neighbours are allowed, since blocks of different lengths may start at one address.
    for (size_t i = 1; i < db->size(); ++i) EXPECT_LE((*db)[i - 1].ip, (*db)[i].ip);
}

TEST_F(IpDbFilesTest, AFileThatCannotBeOpenedIsDroppedAndNothingIsDeleted) {
    File(IpDbFileName(1, 2, 0), 1, 2, 0);
    File("tq_ip_other_7_7.txt", 2, 7, 7);
    ASSERT_TRUE(m_files.FindExisting());
    ASSERT_EQ(m_files.CurrentFiles().size(), 2u);
    // The files vanish after discovery, so the set names files that are gone when loading tries to
    // read them.
    for (const auto& entry : m_files.CurrentFiles()) {
        ASSERT_EQ(unlink(m_dir.File(entry.second.name).c_str()), 0);
    }
    // Written after discovery, this file is not in the set, and loading neither reads nor deletes
    // it.
    m_dir.Write("tq_ip_keep_1_1.txt", "[Threat_Type=1]\n");
    CapturedLog log(1);
    m_files.LoadCurrent();
    EXPECT_EQ(log.Count("Unable to open IP file"), 2u) << log.Text();
    EXPECT_TRUE(m_files.CurrentFiles().empty());
    int32_t major, minor, update;
    // With no file read, loading still installs an empty database, and the version call succeeds
    // with major 0. Its return value alone does not tell that there are no records.
    EXPECT_TRUE(Db().GetDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(Db().GetMask(), 0u);
    EXPECT_EQ(Db().DatabaseRecordCount(), 0u);
    EXPECT_EQ(Names(), std::vector<std::string>{"tq_ip_keep_1_1.txt"});
}

// No discovery has run, so the set is empty and names alone decide. The pair must be whole on both
// sides: for 1 and 2 the name with 3_1_2 matches, while 11_23 and 1_21 merely contain the
// characters 1_2 and are deleted.
TEST_F(IpDbFilesTest, RemoveOldFilesMatchesTheWholeVersionPair) {
    for (const char* name : {"tq_ip_1_2.txt", "tq_ip_11_23.txt", "tq_ip_1_3.txt", "tq_ip_3_1_2.txt",
                             "tq_ip_1_21.txt", "part_1_0.dif"}) {
        m_dir.Write(name, "x");
    }
    m_files.RemoveOldFiles(1, 2);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"part_1_0.dif", "tq_ip_1_2.txt", "tq_ip_3_1_2.txt"}));
    EXPECT_TRUE(IpDbFiles::NameHasVersion("tq_ip_5_10.txt", 5, 10));
    EXPECT_FALSE(IpDbFiles::NameHasVersion("tq_ip_5_100.txt", 5, 10));
    EXPECT_FALSE(IpDbFiles::NameHasVersion("tq_ip_15_10.txt", 5, 10));
}

}  // namespace
}  // namespace OrvexTest
