// The sample host program orvex_classify, run as a host runs it: a configuration file naming the
// fake service, URLs on its command line, the classification printed for each; its exit codes,
// its usage text and the reasons it shows beside a failed item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ClassifyProgram.h"
#include "tests/support/SilentService.h"
#include "tests/url/UrlLookupFixture.h"

namespace OrvexTest {
namespace {

using Logging = ClassifyProgram::Logging;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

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

// It used to exit 0 when every lookup failed. 0: every item settled; 1: a lookup failed or was
// refused; 2: a usage error, with nothing asked of the service.
TEST(ClassifyExampleTest, ExitCodes) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeUrlService urls(service);
    urls.AnswerInfo("example.com", FakeUrlService::Info({{7, 92}}, 85));
    const std::string up = service.address();
    const uint16_t upPort = service.FramedPort();
    const uint16_t closed = ClosedPort();
    const struct {
        const char* name;
        std::string server;
        uint16_t port;
        std::string config;
        std::vector<std::string> words;  // after the configuration file
        int exitCode;
        std::string says;
    } cases[] = {
        {"answered and invalid", up, upPort, "", {"example.com", "nodot"}, 0, "cloud (1)"},
        {"connection refused", "127.0.0.1", closed, "", {"example.com"}, 1, "failed (7)"},
        {"one of two failed", "127.0.0.1", closed, "", {"nodot", "example.com"}, 1, "failed (7)"},
        {"lookups off", up, upPort, "EnableUrl = no\n", {"example.com"}, 1, "lookup was refused"},
        {"unknown option", up, upPort, "", {"--colour", "x"}, 2, "unknown option --colour"},
        // Options count anywhere before a lone "--"; "--bogus" was looked up as a URL.
        {"unknown option after the items",
         up,
         upPort,
         "",
         {"www.example.com/news", "--bogus"},
         2,
         "unknown option --bogus"},
        {"unknown short option", up, upPort, "", {"-x", "example.com"}, 2, "unknown option -x"},
        {"two modes",
         up,
         upPort,
         "",
         {"--ip", "x", "--file"},
         2,
         "--ip and --file choose two modes"},
        {"--geo without --ip", up, upPort, "", {"example.com", "--geo"}, 2, "--geo goes with --ip"},
        {"a mode after its items",
         up,
         upPort,
         "",
         {"192.0.2.7", "--ip"},
         1,
         "the threat lookup was refused"},
        {"after -- a word with a dash is an item",
         up,
         upPort,
         "",
         {"--", "--bogus", "-h"},
         0,
         "--bogus\n  status: invalid URL (6)\n-h\n  status: invalid URL (6)\n"},
        {"empty item", up, upPort, "", {"example.com", ""}, 2, "an empty item cannot be looked up"},
        {"empty phishing item", up, upPort, "", {"--phish", ""}, 2, "an empty item"},
        {"cdb kind without items",
         up,
         upPort,
         "",
         {"--cdb", "ip"},
         2,
         "--cdb needs at least one item"},
        {"cdb without a kind", up, upPort, "", {"--cdb"}, 2, "--cdb needs url, ip, app or file"},
        {"phishing without urls", up, upPort, "", {"--phish"}, 2, "--phish needs at least one URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = service.RequestCount();
        ClassifyProgram program(c.server, c.port, c.config);
        ClassifyProgram::Outcome outcome = program.Run(c.words);
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, c.says)) << outcome.output;
        if (c.exitCode == 2) {
            EXPECT_EQ(service.RequestCount(), before);
            EXPECT_TRUE(Contains(outcome.output, "--help")) << outcome.output;
        }
    }

    ClassifyProgram program(up, upPort);
    const struct {
        const char* name;
        std::vector<std::string> words;
        std::string says;
    } withoutConfig[] = {
        {"no arguments", {}, "usage:"},
        {"a configuration file that is missing",
         {program.dir().File("missing.cfg"), "example.com"},
         "cannot read the configuration file"},
        {"a directory as the configuration",
         {program.dir().path(), "example.com"},
         "not a regular file"},
    };
    for (const auto& c : withoutConfig) {
        SCOPED_TRACE(c.name);
        ClassifyProgram::Outcome outcome = program.RunWords(c.words);
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, c.says)) << outcome.output;
    }
}

// --help was read as the configuration file and -h after it as a URL.
TEST(ClassifyExampleTest, HelpPrintsTheUsage) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    ClassifyProgram program(service.address(), service.FramedPort());
    const std::vector<std::string> cases[] = {{"--help"},
                                              {"-h"},
                                              {program.config(), "--help"},
                                              {program.config(), "-h", "example.com"},
                                              {program.config(), "--phish", "-h"}};
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words.back());
        ClassifyProgram::Outcome outcome = program.RunWords(words);
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.output.rfind("usage:\n  orvex_classify CONFIG_FILE [URL...]\n", 0), 0u)
            << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, "  orvex_classify CONFIG_FILE --cdb url|ip|app|file"));
        EXPECT_TRUE(Contains(outcome.output, "Exit status: 0 when every item was answered"));
    }
    EXPECT_EQ(service.RequestCount(), 0u);
}

// With a configuration that named only the server, a failure showed only "failed (7)". Without
// "LogFile" and "LogLevel" the library's warnings and errors go to standard error and the last
// one is shown beside the failed item; no log file is left in the working directory.
TEST(ClassifyExampleTest, FailedItemsShowTheirReason) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    SilentService silent;
    const struct {
        const char* name;
        std::string server;
        uint16_t port;
        std::string reason;
    } cases[] = {
        {"connection refused", "127.0.0.1", ClosedPort(),
         "  reason: Cannot connect to host 127.0.0.1: Connection refused\n"},
        {"unresolvable server", "no-such-host.invalid", 2316,
         "  reason: Cannot resolve host no-such-host.invalid"},
        {"silent service", "127.0.0.1", silent.port(), "  reason: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifyProgram program(c.server, c.port, "RcvTimeout = 1\n", Logging::kLibraryDefault);
        ClassifyProgram::Outcome outcome = program.Run({"example.com"});
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(Contains(outcome.output, "example.com\n  status: failed (7)\n" + c.reason))
            << outcome.output;
        // The reason is the library's own line, shown on standard error before the item.
        const std::string message = c.reason.substr(c.reason.find(": ") + 2);
        EXPECT_TRUE(Contains(outcome.output, " ERROR: " + message) ||
                    Contains(outcome.output, " WARNING: " + message))
            << outcome.output;
        EXPECT_EQ(DirectoryEntries(program.dir().path()), std::vector<std::string>{"orvex.cfg"});
    }

    // A configuration that names its log file keeps the lines there: no reason is known then.
    ClassifyProgram program("127.0.0.1", ClosedPort(), "LogLevel = ERROR\n");
    ClassifyProgram::Outcome outcome = program.Run({"example.com"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.output, "example.com\n  status: failed (7)\n");
    EXPECT_TRUE(Contains(ReadFile(program.logFile()), " ERROR: Cannot connect to host 127.0.0.1"));

    // Logging off and no log file named: nothing is logged, and no empty "kmvt.log" is made.
    ClassifyProgram quiet("127.0.0.1", ClosedPort(), "LogLevel = DISABLE\n",
                          Logging::kLibraryDefault);
    outcome = quiet.Run({"example.com"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.output, "example.com\n  status: failed (7)\n");
    EXPECT_EQ(DirectoryEntries(quiet.dir().path()), std::vector<std::string>{"orvex.cfg"});
}

}  // namespace
}  // namespace OrvexTest
