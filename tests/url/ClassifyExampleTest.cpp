// The sample host program orvex_classify, run as a host runs it: a configuration file naming the
// fake service, URLs on its command line, the classification printed for each.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/url/UrlLookupFixture.h"

namespace OrvexTest {
namespace {

constexpr const char* kClassifyProgram = ORVEX_BINARY_DIR "/examples/orvex_classify";

TEST(ClassifyExampleTest, PrintsEachUrlsClassification) {
    if (access(kClassifyProgram, X_OK) != 0) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeUrlService urls(service);
    urls.AnswerInfo("www.example.com/news", FakeUrlService::Info({{7, 92}, {12, 40}}, 85));
    urls.AnswerCategories("[" + FakeUrlService::Category(7, "News", "Information") + "]");
    TempDir dir;
    std::string config =
        dir.Write("orvex.cfg", "OrvexServer = " + service.address() +
                                   "\nOrvexPort = " + std::to_string(service.FramedPort()) +
                                   "\nLogFile = " + dir.File("orvex.log") +
                                   "\nThreadPoolSize = 1\nEnableUrlDb = no\nEnableZadurOzezo = no\n"
                                   "EnableIp = no\nSndTimeout = 5\nRcvTimeout = 5\n");

    ChildProcess child;
    std::string error;
    ASSERT_TRUE(
        child.Start({kClassifyProgram, config, "www.example.com/news", "unknown.org/x", "nodot"},
                    dir.File("output"), &error))
        << error;
    ASSERT_TRUE(child.WaitForExit(kWaitMs)) << ReadFile(dir.File("output"));
    ASSERT_TRUE(WIFEXITED(child.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(child.ExitStatus()), 0);
    EXPECT_EQ(ReadFile(dir.File("output")),
              "www.example.com/news\n"
              "  status: cloud (1)\n"
              "  categories: News (7, confidence 92) 12 (confidence 40)\n"
              "  reputation: 85\n"
              "unknown.org/x\n"
              "  status: not answered (0)\n"
              "nodot\n"
              "  status: invalid URL (6)\n");
}

}  // namespace
}  // namespace OrvexTest
