// The CDB mode of the sample host program orvex_classify, run as a host runs it: a configuration
// file naming the fake service, a kind and items on its command line, the statistics printed.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/EngineFixture.h"
#include "tests/support/ClassifyProgram.h"
#include "tests/support/FakeCdbService.h"
#include "tests/support/LookupModeRun.h"

namespace OrvexTest {
namespace {

TEST(ClassifyCdbExampleTest, PrintsEachItemsStatistics) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeCdbService cdb(service);
    // The answer leaves out city, virtuallyhosted and ip_classC. The program prints them all the
    // same, with zero counts and "none" as the city, so an absent statistic reads as empty and not
    // as an error.
    cdb.Answer("getipstats", "8.8.8.8",
               FakeCdbService::Stats({{"info", "{}"},
                                      {"country", FakeCdbService::Location("US", {1, 2, 3, 4, 5})},
                                      {"app", FakeCdbService::Counts({0, 0, 1, 0, 0})}}));
    ClassifyProgram program(service.address(), service.FramedPort(), "EnableCDB = yes\n");
    ClassifyProgram::Outcome run = program.Run({"--cdb", "ip", "8.8.8.8", "8.8.4.4", "10.0.0.1"});
    // The exit code means something only if the program ended by itself, hence the fatal check
    // first.
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              "8.8.8.8\n"
              "  status: cloud (1)\n"
              "  related items by threat level:\n"
              "  country: US, 1 2 3 4 5\n"
              "  city: none, 0 0 0 0 0\n"
              "  virtuallyhosted: 0 0 0 0 0\n"
              "  app: 0 0 1 0 0\n"
              "  ip_classC: 0 0 0 0 0\n"
              "8.8.4.4\n"
              "  status: no result (5)\n"
              "10.0.0.1\n"
              "  status: invalid item (6)\n");
}

// Mistakes on the command line end with code 2, while a lookup refused because of the
// configuration ends with 1.
TEST(ClassifyCdbExampleTest, RefusesAnUnknownKindOrTheModuleOff) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string config;
        int exitCode;
        std::string message;
    } cases[] = {
        {"unknown kind", {"--cdb", "host", "x"}, "", 2, "--cdb needs url, ip, app or file"},
        {"kind without items", {"--cdb", "url"}, "", 2, "--cdb needs at least one item"},
        {"module off", {"--cdb", "app", "x"}, "EnableCDB = no\n", 1, "are CDB lookups on?"},
    };
    for (const auto& c : cases) {
        // Nothing listens on the closed port, so these refusals cannot depend on an answer from a
        // service.
        ClassifyProgram program("127.0.0.1", ClosedPort(), c.config);
        ClassifyProgram::Outcome run = program.Run(c.args);
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        // The message is searched for, not compared whole, so other output around it does not
        // matter.
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
    }
}

}  // namespace
}  // namespace OrvexTest
