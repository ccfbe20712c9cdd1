/*
 * Runs the ipdb_fixture program and feeds its output to the library's own readers, so a format
 * change on one side alone makes the test fail. The database file goes through ReadFileHeader,
 * then IpDbFiles, and is queried through the IpDb singleton. The RTU body is passed line by line
 * to ReadRtuLine. Configuration and IpDb are shared by the whole process, so the test sets them up
 * before loading and resets both at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/Configuration.h"
#include "ip/IpDb.h"
#include "ip/IpDbFile.h"
#include "ip/IpDbFiles.h"
#include "ip/IpRtuReader.h"
#include "tests/support/FixtureProgram.h"
#include "tests/support/IpDbFixture.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {
namespace {

const std::string kProgram = std::string(ORVEX_BINARY_DIR) + "/tests/support/ipdb_fixture";

int RunFixture(const std::string& arguments, const std::string& rows) {
    return RunFixtureProgram(kProgram, arguments, rows);
}

// The library's loader reads what the program writes.
TEST(IpDbFixtureProgram, WritesFilesAndRtuBodiesTheReadersRead) {
    if (!FileExists(kProgram)) GTEST_SKIP() << "ipdb_fixture is not built";
    TempDir dir;
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 1;
    data.LocalDatabaseDirectory = dir.path();
    data.IpFileMask = 0xffffffffu;
    Orvex::Configuration::Instance().SetConfigParams(data);
    Orvex::IpDb::Instance().Shutdown();

    const std::string name = IpDbFileName(4, 3, 7);
    // The rows are out of address order on purpose, which goes with --unsorted. The columns are
    // address, threat mask and reputation, and the mask may be hexadecimal: 0x10 is 16.
    ASSERT_EQ(RunFixture("--out " + dir.File(name) +
                             " --type 4 --major 3 --minor 7 --unsorted"
                             " --category 2:Botnet",
                         "198.51.100.0/24\t4\t20\n10.1.2.3\t0x10\t5\n"),
              0);
    int32_t major = 0, minor = 0, type = 0;
    ASSERT_TRUE(Orvex::ReadFileHeader(dir.File(name), major, minor, type));
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 7);
    EXPECT_EQ(type, 4);
    Orvex::IpDbFiles files;
    ASSERT_TRUE(files.FindExisting());
    files.LoadCurrent();
    auto block = Orvex::IpDb::Instance().GetClassification(IpOf("198.51.100.9"), true);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->threatMask, 4u);
    EXPECT_EQ(block->reputation, 20);
    EXPECT_EQ(Orvex::IpDb::Instance().GetClassification(IpOf("10.1.2.3"), true)->threatMask, 0x10u);
    char category[16];
    ASSERT_TRUE(Orvex::IpDb::Instance().GetIpCategory(2, category, sizeof(category)));
    EXPECT_STREQ(category, "Botnet");

    ASSERT_EQ(RunFixture("--rtu --out " + dir.File("rtu"), "-\t10.1.2.3\t0\n+\t192.0.2.1/32\t8\n"),
              0);
    std::string body = ReadFile(dir.File("rtu"));
    auto added = std::make_shared<Orvex::IpClassificationList>();
    auto overlay = std::make_shared<Orvex::IpClassificationList>();
    // The break is needed for a body without a final newline: npos + 1 wraps to 0 and the loop
    // would start over without end. With a final newline, at reaches body.size() and the loop
    // condition stops it.
    for (size_t at = 0; at < body.size(); at = body.find('\n', at) + 1) {
        Orvex::ReadRtuLine(body.c_str() + at, added, overlay);
        if (body.find('\n', at) == std::string::npos) break;
    }
    // The removal row yields an entry too, so two are expected and the added address is at index
    // 1.
    ASSERT_EQ(added->size(), 2u);
    EXPECT_EQ((*added)[1].ip, IpOf("192.0.2.1"));
    EXPECT_EQ((*added)[1].threatMask, 8u);

    EXPECT_NE(RunFixture("--bogus", ""), 0);
    EXPECT_NE(RunFixture("--out " + dir.File("x"), "not-an-address\t1\t1\n"), 0);
    Orvex::IpDb::Instance().Shutdown();
    // The temporary directory disappears with this test, so the shared configuration must not keep
    // its path.
    data.LocalDatabaseDirectory = "";
    Orvex::Configuration::Instance().SetConfigParams(data);
}

}  // namespace
}  // namespace OrvexTest
