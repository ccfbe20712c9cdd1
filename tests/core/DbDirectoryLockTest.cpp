#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/Configuration.h"
#include "core/DbDirectoryLock.h"
#include "orvex/ConfigData.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TempDir.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::LockHolder;
using OrvexTest::TempDir;

void UseDirectory(const std::string& directory) {
    ConfigData data;
    data.LogFile.clear();
    data.LocalDatabaseDirectory = directory;
    Configuration::Instance().SetConfigParams(data);
}

class DbDirectoryLockTest : public ::testing::Test {
  protected:
    DbDirectoryLockTest() {
        DbDirectoryLock::Release();
        UseDirectory(m_dir.File("db"));
    }
    ~DbDirectoryLockTest() override {
        DbDirectoryLock::Release();
        UseDirectory(ConfigData().LocalDatabaseDirectory);
    }

    std::string LockFile() const { return m_dir.File("db/.orvex.lock"); }

    TempDir m_dir;
};

// A directory another running process holds is refused, logged once, until that process ends,
// however it ends: its crash never blocks the next start.
TEST_F(DbDirectoryLockTest, AnotherProcessHoldsTheDirectoryUntilItEnds) {
    ASSERT_EQ(0, mkdir(m_dir.File("db").c_str(), 0755));
    LockHolder other(LockFile());
    ASSERT_TRUE(other.holds());
    CapturedLog log(1);
    EXPECT_FALSE(DbDirectoryLock::Claim());
    const std::string refusal =
        "Database directory " + m_dir.File("db") + " is in use by another running library";
    EXPECT_TRUE(log.Contains(refusal)) << log.Text();
    EXPECT_FALSE(DbDirectoryLock::Claim());
    EXPECT_EQ(1u, log.Count(refusal)) << log.Text();
    other.Kill();
    EXPECT_TRUE(DbDirectoryLock::Claim());
    EXPECT_TRUE(DbDirectoryLock::Claim()) << "held already";
}

// The first to claim keeps it (made with the directory when missing) until it lets it go.
TEST_F(DbDirectoryLockTest, TheHolderKeepsItUntilItLetsItGo) {
    ASSERT_TRUE(DbDirectoryLock::Claim());
    EXPECT_TRUE(OrvexTest::FileExists(LockFile()));
    {
        LockHolder other(LockFile());
        EXPECT_FALSE(other.holds());
    }
    DbDirectoryLock::Release();
    LockHolder other(LockFile());
    EXPECT_TRUE(other.holds());
}

// Another directory configured since is claimed on its own; the first one is let go.
TEST_F(DbDirectoryLockTest, AnotherDirectoryIsClaimedOnItsOwn) {
    ASSERT_TRUE(DbDirectoryLock::Claim());
    UseDirectory(m_dir.File("other"));
    EXPECT_TRUE(DbDirectoryLock::Claim());
    LockHolder other(LockFile());
    EXPECT_TRUE(other.holds()) << "the first directory was let go";
    UseDirectory(m_dir.File("other"));
}

// A family kept out of the directory starts up at its first check once it has the directory;
// checks after that, and checks of a family never kept out, are checks.
TEST_F(DbDirectoryLockTest, AFamilyKeptOutStartsUpOnceItHasTheDirectory) {
    using Family = DbDirectoryLock::Family;
    ASSERT_EQ(0, mkdir(m_dir.File("db").c_str(), 0755));
    bool startUp = true;
    {
        LockHolder other(LockFile());
        ASSERT_TRUE(other.holds());
        CapturedLog log(1);
        EXPECT_FALSE(DbDirectoryLock::ClaimForStartUp(Family::kIp));
        EXPECT_FALSE(DbDirectoryLock::ClaimForCheck(Family::kIp, startUp));
        EXPECT_FALSE(startUp);
    }
    EXPECT_TRUE(DbDirectoryLock::ClaimForCheck(Family::kIp, startUp));
    EXPECT_TRUE(startUp) << "kept out until now";
    EXPECT_TRUE(DbDirectoryLock::ClaimForCheck(Family::kIp, startUp));
    EXPECT_FALSE(startUp);
    EXPECT_TRUE(DbDirectoryLock::ClaimForCheck(Family::kUrl, startUp));
    EXPECT_FALSE(startUp) << "never kept out";
}

}  // namespace
}  // namespace Orvex
