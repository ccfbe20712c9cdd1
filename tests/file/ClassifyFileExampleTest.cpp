// The sample host program orvex_classify in its file mode, run as a host runs it: files on its
// command line, each file's digest, status, verdict and malware group printed.
#include <gtest/gtest.h>

#include <string>

#include "tests/file/FileLookupFixture.h"
#include "tests/support/ClassifyProgram.h"

namespace OrvexTest {
namespace {

// One run covers three outcomes: a file whose digest has an answer, an empty file whose digest has
// none, and a path where no file was written.
TEST(ClassifyFileExampleTest, PrintsEachFilesVerdict) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeFileService files(service);
    const std::string digest = "0cc175b9c0f1b6a831c399e269772661";  // of "a"
    // The service is given an answer for this digest alone, so the empty file ends as not
    // answered. The four numbers do not appear in the expected output.
    files.Answer(digest, FakeFileService::Verdict(digest, "M", "Trojan.Test", 1, 2, 3, 4));
    ClassifyProgram program(service.address(), service.FramedPort());
    const std::string known = program.dir().Write("known", "a");
    const std::string unknown = program.dir().Write("unknown", "");
    const std::string missing = program.dir().File("missing");
    ClassifyProgram::Outcome outcome = program.Run({"--file", known, unknown, missing});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    // A missing file does not fail the run: it shows in that file's own status, and the exit code
    // stays 0.
    EXPECT_EQ(outcome.exitCode, 0);
    // The whole text is compared, so blocks must follow command line order, and the verdict and
    // group lines may appear for the answered file alone.
    EXPECT_EQ(outcome.output,
              known + "\n  md5: " + digest +
                  "\n  status: cloud (1)\n  verdict: M\n  malware group: Trojan.Test\n" + unknown +
                  "\n  md5: d41d8cd98f00b204e9800998ecf8427e\n  status: not answered (0)\n" +
                  missing + "\n  md5: (none)\n  status: unreadable file (6)\n");
}

TEST(ClassifyFileExampleTest, FileModeWithoutPathsIsAUsageError) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    ClassifyProgram program("127.0.0.1", ClosedPort());
    ClassifyProgram::Outcome outcome = program.Run({"--file"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    // Code 2 sets a usage error apart from a finished run, which exits with 0 even when a file was
    // unreadable.
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.output.find("--file needs at least one path"), std::string::npos);
}

}  // namespace
}  // namespace OrvexTest
