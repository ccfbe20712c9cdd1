// The sample host program orvex_classify in its app modes, run as a host runs it: Android
// package names or iOS app ids on its command line, each app's answer printed.
#include <gtest/gtest.h>

#include <string>

#include "tests/mobile/MobileLookupFixture.h"
#include "tests/support/ClassifyProgram.h"

namespace OrvexTest {
namespace {

TEST(ClassifyMobileExampleTest, PrintsAndroidAndIosAnswers) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeMobileService apps(service);
    apps.Answer("com.example.app,android", FakeMobileService::Android("com.example.app", "t"));
    apps.Answer("12345,ios", FakeMobileService::Ios("12345", "i"));
    ClassifyProgram program(service.address(), service.FramedPort());

    ClassifyProgram::Outcome android = program.Run({"--android", "com.example.app", "com.none"});
    ASSERT_TRUE(android.exited) << android.output;
    EXPECT_EQ(android.exitCode, 0);
    EXPECT_EQ(android.output,
              "com.example.app\n"
              "  status: cloud (1)\n"
              "  name: appname:t\n"
              "  reputation: reputation:t\n"
              "  categories: Games, Puzzle\n"
              "  store: title:t, category:t, rating 3.25 (7 ratings), downloads "
              "downloadcounttext:t\n"
              "  detection: spyname:t (spycategory:t)\n"
              "com.none\n"
              "  status: not answered (0)\n");

    ClassifyProgram::Outcome ios = program.Run({"--ios", "12345"});
    ASSERT_TRUE(ios.exited) << ios.output;
    EXPECT_EQ(ios.exitCode, 0);
    EXPECT_EQ(ios.output,
              "12345\n"
              "  status: cloud (1)\n"
              "  name: appname:i\n"
              "  reputation: reputation:i\n"
              "  categories: Music\n");
}

TEST(ClassifyMobileExampleTest, AppModesWithoutIdsAreUsageErrors) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    ClassifyProgram program("127.0.0.1", ClosedPort());
    for (const char* option : {"--android", "--ios"}) {
        ClassifyProgram::Outcome outcome = program.Run({option});
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, 2) << option;
        EXPECT_NE(outcome.output.find(std::string(option) + " needs at least one app"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace OrvexTest
