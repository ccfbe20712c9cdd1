#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/LogSink.h"
#include "orvex/Log.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::FileExists;
using OrvexTest::ReadFile;
using OrvexTest::TempDir;

constexpr long long kRotateBytes = 5242880;
const char* const kStampPattern = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The length of the line that Log writes for a message: time stamp, level word, text, newline.
size_t LineBytes(const char* word, const std::string& message) {
    return 19 + strlen(word) + message.size() + 1;
}

TEST(Log, LevelDecidesWhetherALineIsWrittenAndItsWord) {
    struct Case {
        const char* name;
        int current;
        int level;
        const char* word;  // null: nothing is written
    };
    const Case cases[] = {
        {"error at warning", 2, 1, " ERROR: "}, {"warning at warning", 2, 2, " WARNING: "},
        {"info above warning", 2, 3, nullptr},  {"info at info", 3, 3, " INFO: "},
        {"debug at trace", 5, 4, " DEBUG: "},   {"trace at trace", 5, 5, " TRACE: "},
        {"trace above debug", 4, 5, nullptr},   {"level 6 counts as debug", 6, 6, " DEBUG: "},
        {"error when disabled", 0, 1, nullptr}, {"level 0 when disabled", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog capture(c.current);
        int written = Log(c.level, "value %d", 42);
        if (!c.word) {
            EXPECT_EQ(written, 0);
            EXPECT_EQ(capture.Text(), "");
            continue;
        }
        EXPECT_EQ(written, 8);
        EXPECT_TRUE(std::regex_match(
            capture.Text(), std::regex(std::string(kStampPattern) + c.word + "value 42\n")))
            << capture.Text();
    }
}

TEST(Log, LineHoldsLocalTimeStampWordAndMessage) {
    CapturedLog capture(2);
    time_t before = time(nullptr);
    EXPECT_EQ(Log(2, "%s=%u", "count", 7u), 7);
    time_t after = time(nullptr);
    std::string text = capture.Text();
    ASSERT_EQ(text.size(), LineBytes(" WARNING: ", "count=7"));
    EXPECT_EQ(text.substr(19), " WARNING: count=7\n");
    // The stamp is the local time of one of the seconds the call spanned.
    bool matched = false;
    for (time_t t = before; t <= after; ++t) {
        struct tm local;
        localtime_r(&t, &local);
        char stamp[64];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        matched = matched || text.compare(0, 19, stamp) == 0;
    }
    EXPECT_TRUE(matched) << text;
}

TEST(Log, SetLogLevelAndLogLevelAgree) {
    CapturedLog capture(2);
    for (int level = 0; level <= 5; ++level) {
        SetLogLevel(level);
        EXPECT_EQ(LogLevel(), level);
    }
}

TEST(Log, StringToLogLevelReadsTheWordsInAnyCase) {
    struct Case {
        const char* word;
        int level;
    };
    const Case cases[] = {
        {"DISABLE", 0}, {"error", 1},   {"Warning", 2}, {"INFO", 3}, {"debug", 4},
        {"Trace", 5},   {"verbose", 2}, {"", 2},        {"3", 2},    {"TRACE ", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(StringToLogLevel(c.word), c.level) << c.word;
    EXPECT_EQ(StringToLogLevel(nullptr), 2);
}

TEST(Log, NullOutputMeansStandardError) {
    CapturedLog capture(2);
    SetLogOutput(nullptr);
    EXPECT_EQ(Log(5, "not written"), 0);
    FILE* previous = SetLogOutput(nullptr);
    EXPECT_EQ(previous, stderr);
    // Writing to standard error does not crash and reports the message length.
    EXPECT_EQ(Log(1, "to standard error"), 17);
}

TEST(Log, SetLogOutputReturnsThePreviousStream) {
    CapturedLog capture(2);
    TempDir dir;
    FILE* host = fopen(dir.File("host.log").c_str(), "w");
    ASSERT_NE(host, nullptr);
    SetLogOutput(host);
    Log(1, "to host");
    EXPECT_EQ(SetLogOutput(stdout), host);
    EXPECT_EQ(SetLogOutput(stderr), stdout);
    fclose(host);
    EXPECT_NE(ReadFile(dir.File("host.log")).find(" ERROR: to host\n"), std::string::npos);
}

TEST(Log, WriteErrorsAreIgnoredAndCountAsNothingWritten) {
    CapturedLog capture(2);
    TempDir dir;
    FILE* readOnly = fopen(dir.Write("ro.log", "").c_str(), "r");
    ASSERT_NE(readOnly, nullptr);
    SetLogOutput(readOnly);
    EXPECT_EQ(Log(1, "cannot be written"), 0);
    SetLogOutput(nullptr);
    fclose(readOnly);
}

bool StreamIsOpen(FILE* stream) {
    return fcntl(fileno(stream), F_GETFD) != -1;
}

TEST(Log, HostStreamIsNeverClosedWhenTheDestinationChanges) {
    TempDir dir;
    const std::string destinations[] = {"stderr", "stdout", "syslog", dir.File("file.log")};
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        CapturedLog capture(2);
        FILE* host = fopen(dir.File("host.log").c_str(), "w");
        ASSERT_NE(host, nullptr);
        SetLogOutput(host);
        OpenLogFile(destination.c_str());
        EXPECT_TRUE(StreamIsOpen(host));
        EXPECT_GT(fprintf(host, "still mine\n"), 0);
        EXPECT_EQ(fflush(host), 0);
        fclose(host);
    }
}

TEST(Log, HostStreamIsNeverRotated) {
    CapturedLog capture(2);
    TempDir dir;
    std::string path = dir.File("host.log");
    FILE* host = fopen(path.c_str(), "w");
    ASSERT_NE(host, nullptr);
    std::string filler(kRotateBytes, 'x');
    fwrite(filler.data(), 1, filler.size(), host);
    SetLogOutput(host);
    Log(1, "first");
    Log(1, "second");
    EXPECT_TRUE(StreamIsOpen(host));
    SetLogOutput(nullptr);
    fclose(host);
    EXPECT_FALSE(FileExists(path + "2"));
    EXPECT_EQ(FileSize(path),
              kRotateBytes + static_cast<long long>(LineBytes(" ERROR: ", "first") +
                                                    LineBytes(" ERROR: ", "second")));
}

TEST(Log, OpenLogFileAppendsAndClosesOnlyItsOwnFile) {
    CapturedLog capture(2);
    TempDir dir;
    std::string path = dir.Write("app.log", "earlier\n");
    OpenLogFile(path.c_str());
    Log(1, "one");
    OpenLogFile("stderr");
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_EQ(lines[1].substr(19), " ERROR: one");
}

TEST(Log, OpenLogFileInAMissingDirectoryKeepsTheDestination) {
    CapturedLog capture(2);
    TempDir dir;
    std::string missing = dir.File("missing/app.log");
    EXPECT_EQ(OpenLogFile(missing.c_str()), 0);
    Log(1, "still captured");
    EXPECT_FALSE(FileExists(missing));
    EXPECT_NE(capture.Text().find(" ERROR: still captured\n"), std::string::npos);
}

// A configuration with logging off used to leave an empty log file behind: the file is made by
// the first line written to it, and until then the earlier destination keeps the lines.
TEST(Log, LogFileIsCreatedByItsFirstLine) {
    CapturedLog capture(2);
    TempDir dir;
    const std::string path = dir.File("late.log");
    OpenLogFile(path.c_str());
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(Log(3, "above the level"), 0);
    SetLogLevel(0);
    EXPECT_EQ(Log(1, "logging off"), 0);
    EXPECT_FALSE(FileExists(path));
    SetLogLevel(2);
    Log(1, "first line");
    EXPECT_TRUE(FileExists(path));
    OpenLogFile("stderr");
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(19), " ERROR: first line");
    EXPECT_EQ(capture.Text(), "");

    // Another destination chosen before any line: the first file is never made.
    const std::string never = dir.File("never.log");
    OpenLogFile(never.c_str());
    capture.Resume();
    Log(1, "to the capture");
    EXPECT_FALSE(FileExists(never));
    EXPECT_NE(capture.Text().find(" ERROR: to the capture\n"), std::string::npos);
}

TEST(Log, StdoutAndStderrAreSelectedByWordInAnyCase) {
    CapturedLog capture(2);
    OpenLogFile("STDOUT");
    EXPECT_EQ(SetLogOutput(nullptr), stdout);
    OpenLogFile("StdErr");
    EXPECT_EQ(SetLogOutput(nullptr), stderr);
}

// Fills the file up to `fillBytes` and opens it as the log.
std::string OpenFilledLog(const TempDir& dir, const std::string& name, long long fillBytes) {
    std::string path = dir.Write(name, std::string(static_cast<size_t>(fillBytes), 'x'));
    OpenLogFile(path.c_str());
    return path;
}

TEST(Log, RotatesWhenALineEndsAtFiveMebibytes) {
    const std::string message = "crossing";
    const long long line = static_cast<long long>(LineBytes(" ERROR: ", message));
    struct Case {
        const char* name;
        long long fillBytes;
        bool rotates;
    };
    const Case cases[] = {
        {"line ends one byte short", kRotateBytes - line - 1, false},
        {"line ends exactly at the limit", kRotateBytes - line, true},
        {"file already past the limit", kRotateBytes + 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog capture(2);
        TempDir dir;
        std::string path = OpenFilledLog(dir, "app.log", c.fillBytes);
        Log(1, "%s", message.c_str());
        if (!c.rotates) {
            EXPECT_FALSE(FileExists(path + "2"));
            EXPECT_EQ(FileSize(path), c.fillBytes + line);
            continue;
        }
        EXPECT_EQ(FileSize(path + "2"), c.fillBytes + line);
        EXPECT_EQ(FileSize(path), 0);
        Log(1, "after");
        std::vector<std::string> lines = Lines(ReadFile(path));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(19), " ERROR: after");
        EXPECT_EQ(FileSize(path + "2"), c.fillBytes + line);
    }
}

TEST(Log, RotationReplacesAnEarlierMovedFile) {
    CapturedLog capture(2);
    TempDir dir;
    dir.Write("app.log2", "old rotation\n");
    std::string path = OpenFilledLog(dir, "app.log", kRotateBytes);
    Log(1, "last");
    std::string moved = ReadFile(path + "2");
    EXPECT_EQ(moved.size(), kRotateBytes + LineBytes(" ERROR: ", "last"));
    EXPECT_EQ(moved.find("old rotation"), std::string::npos);
}

TEST(Log, LongFileNameRotatesUnderItsWholeName) {
    CapturedLog capture(2);
    TempDir dir;
    // A path well beyond 127 characters, so a shortened copy of it would name another file.
    std::string sub = dir.path();
    while (sub.size() < 200) {
        sub += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    }
    std::string path = sub + "/app.log";
    ASSERT_GT(path.size(), 127u);
    OpenFilledLog(dir, path.substr(dir.path().size() + 1), kRotateBytes);
    Log(1, "rotated");
    Log(1, "fresh");
    EXPECT_EQ(FileSize(path + "2"),
              kRotateBytes + static_cast<long long>(LineBytes(" ERROR: ", "rotated")));
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(19), " ERROR: fresh");
}

TEST(Log, FileThatCannotBeMovedAsideKeepsEveryLine) {
    CapturedLog capture(2);
    TempDir dir;
    // The longest name the file system takes: the name with "2" appended is refused.
    std::string name(255, 'n');
    std::string path = OpenFilledLog(dir, name, kRotateBytes);
    Log(1, "one");
    Log(1, "two");
    Log(1, "three");
    EXPECT_FALSE(FileExists(path + "2"));
    std::string text = ReadFile(path);
    ASSERT_EQ(text.size(), kRotateBytes + LineBytes(" ERROR: ", "one") +
                               LineBytes(" ERROR: ", "two") + LineBytes(" ERROR: ", "three"));
    std::vector<std::string> lines = Lines(text.substr(kRotateBytes));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(19), " ERROR: three");
}

TEST(Log, ThreadedLinesNeverInterleave) {
    CapturedLog capture(2);
    TempDir dir;
    std::string path = dir.File("threads.log");
    OpenLogFile(path.c_str());
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                Log(2, "thread %d line %d %s", t, i, "padding-padding-padding-padding");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    OpenLogFile("stderr");

    std::regex shape(std::string(kStampPattern) +
                     " WARNING: thread ([0-9]+) line ([0-9]+) padding-padding-padding-padding");
    std::map<int, std::set<int>> seen;
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        EXPECT_TRUE(seen[std::stoi(match[1])].insert(std::stoi(match[2])).second) << line;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[t].size(), static_cast<size_t>(kLinesPerThread));
}

struct SyslogLine {
    int priority;
    std::string text;
};
std::vector<SyslogLine> g_syslogLines;

void CaptureSyslog(int priority, const char* format, va_list args) {
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    g_syslogLines.push_back({priority, text});
}

TEST(Log, SyslogModePassesPrioritiesByLevel) {
    CapturedLog capture(5);
    g_syslogLines.clear();
    SyslogSink previous = SetSyslogSink(&CaptureSyslog);
    OpenLogFile("SysLog");
    for (int level = 1; level <= 5; ++level) EXPECT_EQ(Log(level, "level %d", level), 0);
    OpenLogFile("stderr");
    SetSyslogSink(previous);
    capture.Resume();
    Log(1, "back on the stream");

    const SyslogLine expected[] = {
        {3, "level 1"}, {4, "level 2"}, {6, "level 3"}, {7, "level 4"}, {7, "level 5"}};
    ASSERT_EQ(g_syslogLines.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_syslogLines[i].priority, expected[i].priority) << i;
        EXPECT_EQ(g_syslogLines[i].text, expected[i].text);
    }
    EXPECT_NE(capture.Text().find("back on the stream"), std::string::npos);
    EXPECT_EQ(capture.Text().find("level"), std::string::npos);
}

}  // namespace
}  // namespace Orvex
