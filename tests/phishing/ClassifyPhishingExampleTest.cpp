// The sample host program's phishing mode, run as a host runs it: scores first, then a
// submission for the URLs without one and polls until the service has examined them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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
              "orvex_classify: the service is still examining 1 URL (poll 1 of at most 601)\n"
              "fresh.org/a\n  examined: 77 (cloud), target: Shop\n");
    EXPECT_EQ(phishing.Polls("ticket-1"), 3);
}

// Progress on standard error while the service examines, then a failed poll: exit 1 and the
// library's reason beside the URL.
TEST(ClassifyPhishingExampleTest, APollThatFailsShowsItsReason) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakePhishingService phishing(service);
    phishing.AnswerScore("fresh.org/a", 0);
    phishing.AnswerExamined("fresh.org/a", 77, "Shop");
    phishing.SetPollsBeforeReady(100);
    ClassifyProgram program(service.address(), service.FramedPort(), "",
                            ClassifyProgram::Logging::kLibraryDefault);
    // The service fails the polls once the program has waited a few.
    std::thread failing([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (phishing.Polls("ticket-1") < 6 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        phishing.SetStatus("getphishqueryresponse", 500);
        phishing.SetPollsBeforeReady(0);
    });
    ClassifyProgram::Outcome outcome = program.Run({"--phish", "fresh.org/a"});
    failing.join();
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 1);
    const std::string output = outcome.output;
    EXPECT_NE(output.find("orvex_classify: the service is still examining 1 URL (poll 1 of at "
                          "most 601)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("(poll 5 of at most 601)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("fresh.org/a\n  examined: none (failed)\n  reason: "), std::string::npos)
        << output;
}

}  // namespace
}  // namespace OrvexTest
