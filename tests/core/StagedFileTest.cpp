#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/StagedFile.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {
namespace {

using Orvex::StagedFile;

// The descriptor flags of this process's open file whose path starts with prefix; -1 if none.
int DescriptorFlags(const std::string& prefix) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int flags = -1;
    while (dirent* entry = readdir(dir)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        if (std::string(target, length).compare(0, prefix.size(), prefix) == 0)
            flags = fcntl(atoi(entry->d_name), F_GETFD);
    }
    closedir(dir);
    return flags;
}

TEST(StagedFile, AppearsUnderItsNameOnlyWhenCommitted) {
    TempDir dir;
    std::string target = dir.Write("db.bin", "old");
    StagedFile file;
    ASSERT_TRUE(file.Open(target));
    ASSERT_TRUE(file.Write("new bytes", 9));
    EXPECT_EQ(ReadFile(target), "old");
    std::vector<std::string> during = DirectoryEntries(dir.path());
    ASSERT_EQ(during.size(), 2u);
    int flags = DescriptorFlags(target + ".part.");
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    EXPECT_TRUE(file.Commit());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(target), "new bytes");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"db.bin"});
}

TEST(StagedFile, DiscardedOrAbandonedLeavesTheTargetAsItWas) {
    TempDir dir;
    std::string target = dir.Write("db.bin", "old");
    {
        StagedFile file;
        ASSERT_TRUE(file.Open(target));
        file.Write("partial", 7);
        file.Discard();
        EXPECT_FALSE(file.Commit());
    }
    {
        StagedFile abandoned;
        ASSERT_TRUE(abandoned.Open(dir.File("fresh.bin")));
        abandoned.Write("partial", 7);
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"db.bin"});
}

TEST(StagedFile, FailuresAreLoggedWithThePath) {
    TempDir dir;
    CapturedLog log(1);
    StagedFile missing;
    std::string nowhere = dir.File("no/such/dir/file");
    EXPECT_FALSE(missing.Open(nowhere));
    EXPECT_TRUE(
        log.Contains("Could not open file " + nowhere + " for writing: No such file or directory"));
    // A directory in the way of the rename: the new bytes go, the directory stays.
    std::string blocked = dir.File("blocked");
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((blocked + "/inside").c_str(), 0700), 0);
    StagedFile file;
    ASSERT_TRUE(file.Open(blocked));
    EXPECT_TRUE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(log.Contains("Could not complete file " + blocked + " (rename)"));
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"blocked"});
}

}  // namespace
}  // namespace OrvexTest
