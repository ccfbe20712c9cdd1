// The sample host program orvex_classify, run as a host runs it: a configuration file naming the
// fake service, URLs on its command line, the classification printed for each.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ClassifyProgram.h"
#include "tests/url/UrlLookupFixture.h"

namespace OrvexTest {
namespace {

TEST(ClassifyExampleTest, PrintsEachUrlsClassification) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeUrlService urls(service);
    urls.AnswerInfo("www.example.com/news", FakeUrlService::Info({{7, 92}, {12, 40}}, 85));
    urls.AnswerCategories("[" + FakeUrlService::Category(7, "News", "Information") + "]");
    ClassifyProgram program(service.address(), service.FramedPort());
    ClassifyProgram::Outcome outcome =
        program.Run({"www.example.com/news", "unknown.org/x", "nodot"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output,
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
