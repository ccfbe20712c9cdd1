// The sample host program orvex_classify, run as a host runs it: a configuration file naming the
// fake service, URLs on its command line, the classification printed for each.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ClassifyProgram.h"
#include "tests/url/UrlLookupFixture.h"

namespace OrvexTest {
namespace {

TEST(ClassifyExampleTest, PrintsEachUrlsClassification) {
    if (!ClassifyProgramBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeUrlService urls(service);
    urls.AnswerInfo("www.example.com/news", FakeUrlService::Info({{7, 92}, {12, 40}}, 85));
    urls.AnswerCategories("[" + FakeUrlService::Category(7, "News", "Information") + "]");
    ClassifyRun run = RunClassifyProgram(
        service,
        "ThreadPoolSize = 1\nEnableUrlDb = no\nEnableZadurOzezo = no\nEnableIp = no\n"
        "SndTimeout = 5\nRcvTimeout = 5\n",
        {"www.example.com/news", "unknown.org/x", "nodot"}, kWaitMs);
    ASSERT_TRUE(run.ended) << run.error << run.output;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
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
