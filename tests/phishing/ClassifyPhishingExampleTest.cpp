// The sample host program's phishing mode, run as a host runs it: scores first, then a
// submission for the URLs without one and polls until the service has examined them.
#include <gtest/gtest.h>

#include <string>

#include "tests/phishing/PhishingFixture.h"
#include "tests/support/ClassifyProgram.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {
namespace {

TEST(ClassifyPhishingExampleTest, ScoresThenSubmitsAndPollsUntilAnswered) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakePhishingService phishing(service);
    phishing.AnswerScore("known.com/login", 92, "Bank");
    phishing.AnswerScore("fresh.org/a", 0);
    phishing.KnowSubmitted("seen.net/x", 15);
    phishing.AnswerExamined("fresh.org/a", 77, "Shop");
    phishing.SetPollsBeforeReady(2);
    ClassifyProgram program(service.address(), service.FramedPort());
    ClassifyProgram::Outcome outcome =
        program.Run({"--phish", "http://known.com/login", "fresh.org/a", "seen.net/x", "10.0.0.1"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output,
              "known.com/login\n  score: 92 (cloud), target: Bank\n"
              "fresh.org/a\n  score: 0 (cloud)\n"
              "seen.net/x\n  score: none (not answered)\n"
              "10.0.0.1\n  score: none (no result)\n"
              "seen.net/x\n  examined: 15 (cloud)\n"
              "fresh.org/a\n  examined: 77 (cloud), target: Shop\n");
    EXPECT_EQ(phishing.Polls("ticket-1"), 3);
}

}  // namespace
}  // namespace OrvexTest
