#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/StagedDownload.h"
#include "orvex/ConfigData.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::DirectoryEntries;
using OrvexTest::ReadFile;
using OrvexTest::TempDir;

// The database directory of one test; the defaults come back afterwards.
class StagedDownloadTest : public ::testing::Test {
  protected:
    StagedDownloadTest() { Use(m_dir.path()); }
    ~StagedDownloadTest() override { Use(ConfigData().LocalDatabaseDirectory); }

    static void Use(const std::string& directory) {
        ConfigData data;
        data.LogFile.clear();
        data.LocalDatabaseDirectory = directory;
        Configuration::Instance().SetConfigParams(data);
    }

    TempDir m_dir;
};

TEST_F(StagedDownloadTest, NamesThatCouldBeTakenForAStagedFileAreRefused) {
    const struct {
        const char* name;
        bool usable;
        const char* logged;
    } cases[] = {
        {"tq_ip_0_5_3.txt", true, ""},
        {"part_0_5_3.dif", true, ""},
        {"tq_ip_0_5_3.txt.download", false, "holds \".download\""},
        {"tq_ip.download.txt", false, "holds \".download\""},
        {"../tq_ip_0_5_3.txt", false, "holds a '/'"},
        {"", false, "the name is empty"},
        {".orvex.lock", false, "it is the directory's lock file"},
        {".orvex.lock.txt", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log(1);
        EXPECT_EQ(c.usable, StagedDownload::IsUsable(c.name, "IP database file"));
        if (!c.usable) {
            EXPECT_TRUE(log.Contains(std::string("Refusing IP database file")) &&
                        log.Contains(c.logged))
                << log.Text();
        }
    }
    EXPECT_TRUE(StagedDownload::IsStaged("tq_ip_0_5_3.txt.download.part.12.3"));
    EXPECT_FALSE(StagedDownload::IsStaged("tq_ip_0_5_3.txt"));
    std::vector<UpdateData> items(2);
    items[0].name = "a.txt";
    items[1].name = "b.txt.download.part.1.2";
    CapturedLog log(1);
    EXPECT_FALSE(StagedDownload::AllUsable(items, "IP database file"));
    EXPECT_TRUE(log.Contains("b.txt.download.part.1.2")) << log.Text();
}

TEST_F(StagedDownloadTest, CommitRenamesTheStagedFileOverItsName) {
    EXPECT_EQ(m_dir.File("tq_ip_0_5_3.txt.download"), StagedDownload::Path("tq_ip_0_5_3.txt"));
    m_dir.Write("tq_ip_0_5_3.txt", "in use");
    m_dir.Write("tq_ip_0_5_3.txt.download", "verified");
    EXPECT_TRUE(StagedDownload::Commit("tq_ip_0_5_3.txt"));
    EXPECT_EQ((std::vector<std::string>{"tq_ip_0_5_3.txt"}), DirectoryEntries(m_dir.path()));
    EXPECT_EQ("verified", ReadFile(m_dir.File("tq_ip_0_5_3.txt")));

    CapturedLog log(1);
    EXPECT_FALSE(StagedDownload::Commit("missing.txt"));
    EXPECT_TRUE(log.Contains("Cannot rename")) << log.Text();
    EXPECT_EQ("verified", ReadFile(m_dir.File("tq_ip_0_5_3.txt")));
}

TEST_F(StagedDownloadTest, DiscardDeletesOnlyTheStagedFilesOfDownloadedItems) {
    std::vector<UpdateData> items(3);
    items[0].name = "a.txt";
    items[0].downloaded = true;
    items[1].name = "b.txt";
    items[2].name = "c.txt";
    items[2].downloaded = true;
    items[2].applied = true;
    for (const char* name : {"a.txt", "a.txt.download", "b.txt.download", "c.txt.download"})
        m_dir.Write(name, name);
    StagedDownload::Discard(items);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt.download", "c.txt.download"}),
              DirectoryEntries(m_dir.path()));
}

// The start-up sweep deletes exactly the staging files (staged downloads, the temporary files of
// downloads, patch outputs) that no running cycle has claimed.
TEST_F(StagedDownloadTest, RemoveLeftoversSparesClaimedNamesAndEveryOtherFile) {
    const struct {
        const char* name;
        const char* base;  // the name it stages; empty when it is not a staging file
    } cases[] = {
        {"tq_ip_1_5_2.txt.download", "tq_ip_1_5_2.txt"},
        {"tq_ip_1_5_2.txt.download.part.123.4", "tq_ip_1_5_2.txt"},
        {"tq_ip_1_5_2.txt.download.patched", "tq_ip_1_5_2.txt"},
        {"full_ovdb_5.101.db.download", "full_ovdb_5.101.db"},
        {"url_7.txt.download.part.9.0", "url_7.txt"},
        {"busy.db.download", "busy.db"},
        {"busy.db.download.part.1.2", "busy.db"},
        {"tq_ip_1_5_2.txt", ""},
        {"notes.download.txt", ""},
        {"x.download.part.1", ""},
        {"x.download.part.a.b", ""},
        {"x.download.patchedx", ""},
        {".download", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.base, StagedDownload::StagedBase(c.name));
        m_dir.Write(c.name, "x");
    }
    {
        StagingClaims claims;
        claims.Add("busy.db");
        CapturedLog log(3);
        StagedDownload::RemoveLeftovers();
        EXPECT_TRUE(log.Contains("Removing tq_ip_1_5_2.txt.download.patched")) << log.Text();
        EXPECT_EQ(
            (std::vector<std::string>{".download", "busy.db.download", "busy.db.download.part.1.2",
                                      "notes.download.txt", "tq_ip_1_5_2.txt", "x.download.part.1",
                                      "x.download.part.a.b", "x.download.patchedx"}),
            DirectoryEntries(m_dir.path()));
    }
    // The claims went with their owner.
    StagedDownload::RemoveLeftovers();
    EXPECT_FALSE(OrvexTest::FileExists(m_dir.File("busy.db.download")));
    EXPECT_TRUE(OrvexTest::FileExists(m_dir.File("tq_ip_1_5_2.txt")));
}

TEST_F(StagedDownloadTest, InstallPutsTheFileUnderItsNameOrDeletesIt) {
    m_dir.Write("tq_ip_0_5_3.txt", "in use");
    m_dir.Write("made", "new");
    EXPECT_TRUE(StagedDownload::Install(m_dir.File("made"), m_dir.File("tq_ip_0_5_3.txt")));
    EXPECT_EQ((std::vector<std::string>{"tq_ip_0_5_3.txt"}), DirectoryEntries(m_dir.path()));
    EXPECT_EQ("new", ReadFile(m_dir.File("tq_ip_0_5_3.txt")));
    CapturedLog log(1);
    EXPECT_FALSE(StagedDownload::Install(m_dir.File("missing"), m_dir.File("tq_ip_0_5_3.txt")));
    EXPECT_TRUE(log.Contains("to flush it")) << log.Text();
    EXPECT_EQ("new", ReadFile(m_dir.File("tq_ip_0_5_3.txt")));
}

}  // namespace
}  // namespace Orvex
