/*
 * Exercises the file helpers in a temporary directory: joining database paths, listing and
 * creating directories, removing files, comparing MD5 sums and reading sizes. The fixture sends
 * the log to a temporary file, so a test can check a result together with the message that
 * explains it. The path test goes through the shared Configuration and puts the default directory
 * back at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/Md5.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"
#include "tests/support/TempDir.h"

namespace Orvex {
namespace {

using OrvexTest::FileExists;
using OrvexTest::TempDir;

// The MD5 sum of zero bytes, as the empty-file case below confirms.
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// Hands over a complete ConfigData, so settings other than these three go in with their default
// values.
void SetDatabaseDirectory(const std::string& directory) {
    ConfigData data;
    data.LogFile.clear();  // keep the log on the test's own stream
    data.LogLevel = 5;
    data.LocalDatabaseDirectory = directory;
    Configuration::Instance().SetConfigParams(data);
}

// Sends the log to a temporary file at the most detailed level for the test's lifetime.
class FileUtilTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_stream = tmpfile();
        ASSERT_NE(m_stream, nullptr);
        m_previousLevel = LogLevel();
        SetLogLevel(5);
        // The earlier stream is kept so that TearDown can put it back.
        m_previous = SetLogOutput(m_stream);
    }
    void TearDown() override {
        // The log leaves the stream before it is closed; in the other order a message logged in
        // between would go to a closed FILE.
        SetLogOutput(m_previous);
        SetLogLevel(m_previousLevel);
        fclose(m_stream);
    }
    // Everything logged so far.
    std::string Logged() {
        fflush(m_stream);
        std::string text;
        rewind(m_stream);
        // Reading up to EOF leaves the position at the end, where C allows writing to follow
        // reading without a seek. Later messages are therefore appended, and Logged can be called
        // again.
        for (int ch; (ch = fgetc(m_stream)) != EOF;) text += static_cast<char>(ch);
        return text;
    }
    // Searches all that was logged since SetUp, so a message from an earlier step of the same test
    // matches too.
    bool LoggedContains(const std::string& part) {
        return Logged().find(part) != std::string::npos;
    }

    TempDir m_dir;

  private:
    FILE* m_stream = nullptr;
    FILE* m_previous = nullptr;
    int m_previousLevel = 0;
};

// A missing path gives false because stat fails; a symbolic link to a directory counts as one,
// since stat follows it.
bool IsDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A slash is added unless the directory is empty or already ends in one. An empty directory yields
// the bare file name, not a path at the root.
TEST_F(FileUtilTest, DbPathJoinsWithOneSeparator) {
    struct Case {
        const char* directory;
        const char* expected;
    } cases[] = {
        {"../database", "../database/url.db"},
        {"../database/", "../database/url.db"},
        {"", "url.db"},
        {"/", "/url.db"},
    };
    for (const Case& c : cases) {
        SetDatabaseDirectory(c.directory);
        EXPECT_EQ(DbDir(), c.directory);
        EXPECT_EQ(DbPath("url.db"), c.expected) << '"' << c.directory << '"';
    }
    SetDatabaseDirectory(ConfigData().LocalDatabaseDirectory);
}

TEST_F(FileUtilTest, GetFileListAppendsEveryEntry) {
    m_dir.Write("b.db", "x");
    m_dir.Write("a.db", "");
    ASSERT_TRUE(MakeDirectory(m_dir.File("sub").c_str()));
    std::vector<std::string> names = {"earlier"};
    EXPECT_TRUE(GetFileList(m_dir.path().c_str(), names, false));
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "earlier");
    // The order in which a directory lists its entries is unspecified, so they are sorted; the
    // first name stays out of the sort to show that earlier contents keep their place.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"earlier", "a.db", "b.db", "sub"}));
}

TEST_F(FileUtilTest, GetFileListOnEmptyDirectory) {
    std::vector<std::string> names;
    // False means that the list is empty at the end, not that the directory could not be read.
    EXPECT_FALSE(GetFileList(m_dir.path().c_str(), names, false));
    EXPECT_TRUE(names.empty());
    // Earlier contents count, and are kept.
    names = {"kept"};
    EXPECT_TRUE(GetFileList(m_dir.path().c_str(), names, false));
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST_F(FileUtilTest, GetFileListCreatesMissingDirectoryOnRequest) {
    const std::string missing = m_dir.File("db");
    std::vector<std::string> names;
    EXPECT_FALSE(GetFileList(missing.c_str(), names, false));
    EXPECT_FALSE(FileExists(missing));
    // The directory is created, yet the result is still false because there is nothing to list, so
    // the file system has to be asked whether it exists.
    EXPECT_FALSE(GetFileList(missing.c_str(), names, true));
    EXPECT_TRUE(IsDirectory(missing));
    EXPECT_FALSE(GetFileList(missing.c_str(), names, true));
    EXPECT_TRUE(names.empty());
}

TEST_F(FileUtilTest, MakeDirectory) {
    const std::string path = m_dir.File("new");
    EXPECT_TRUE(MakeDirectory(path.c_str()));
    EXPECT_TRUE(IsDirectory(path));
    EXPECT_TRUE(LoggedContains("MakeDirectory(" + path + ")"));

    EXPECT_TRUE(MakeDirectory(path.c_str())) << "an existing directory is fine";
    // This has to come before the nested path below, whose failure logs the very text looked for
    // here.
    EXPECT_FALSE(LoggedContains("Cannot create directory"));

    const std::string deep = m_dir.File("missing/child");
    EXPECT_FALSE(MakeDirectory(deep.c_str())) << "only the last component is created";
    EXPECT_TRUE(LoggedContains("Cannot create directory " + deep + ": No such file or directory"));
}

TEST_F(FileUtilTest, RemoveFile) {
    const std::string path = m_dir.Write("old.db", "data");
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(LoggedContains("RemoveFile(" + path + ")"));

    EXPECT_FALSE(RemoveFile(path.c_str()));
    EXPECT_TRUE(LoggedContains("Error unlinking file " + path + ": No such file or directory"));
}

TEST_F(FileUtilTest, VerifyChecksum) {
    std::string big(10000, '\0');  // spans several reads
    // Since 7 and 256 share no factor, the low byte of i * 7 runs through all 256 values before it
    // repeats, zero bytes included.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    char bigMd5[kMd5TextBytes];
    md5_string(big.data(), bigMd5, big.size());
    std::string bigUpper = bigMd5;
    for (char& ch : bigUpper) ch = static_cast<char>(toupper(ch));

    // The sums of 31 and 33 digits belong to the right content but are one digit short or long, so
    // comparing just a common prefix would wrongly accept them.
    struct Case {
        const char* name;
        std::string content;
        std::string md5;
        bool expected;
    } cases[] = {
        {"matching", big, bigMd5, true},
        {"upper-case sum", big, bigUpper, true},
        {"empty file", "", kEmptyMd5, true},
        {"other content", "x", kEmptyMd5, false},
        {"31 digits", "", std::string(kEmptyMd5, 31), false},
        {"33 digits", "", std::string(kEmptyMd5) + "0", false},
        {"empty sum", "", "", false},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir.Write("file.db", c.content);
        EXPECT_EQ(VerifyChecksum(path, c.md5), c.expected) << c.name;
        if (!c.expected) {
            // The log grows from case to case and the path stays the same; the differing sum
            // before " != " ties the message to its case.
            EXPECT_TRUE(LoggedContains("VerifyChecksum: checksum error for " + path + ": " + c.md5 +
                                       " != "))
                << c.name;
        }
    }
}

TEST_F(FileUtilTest, VerifyChecksumOfMissingFile) {
    const std::string path = m_dir.File("absent.db");
    EXPECT_FALSE(VerifyChecksum(path.c_str(), kEmptyMd5));
    EXPECT_TRUE(LoggedContains("VerifyChecksum: Cannot open file " + path +
                               " for reading: No such file or directory"));
}

TEST_F(FileUtilTest, GetFileSize) {
    const std::string path = m_dir.Write("sized.db", std::string(1234, 'z'));
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetFileSize(file), 1234);
    fclose(file);

    // A null stream is accepted: the result is 0 and the log carries the system's text for EBADF.
    EXPECT_EQ(GetFileSize(nullptr), 0);
    EXPECT_TRUE(LoggedContains("Cannot stat file: Bad file descriptor"));
}

}  // namespace
}  // namespace Orvex
