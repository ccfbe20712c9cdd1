// The sample host program orvex_classify as the example tests run it: its path in the build, a
// configuration file that points it at the fake service, and a run to its end.
#ifndef ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H
#define ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {

constexpr const char* kClassifyProgram = ORVEX_BINARY_DIR "/examples/orvex_classify";

// Writes "orvex.cfg" into dir: the service's framed port, a log file in dir, one worker thread,
// no URL database, statistics exchange or IP module; returns its path.
inline std::string WriteClassifyConfig(const TempDir& dir, const FakeCloudService& service) {
    return dir.Write("orvex.cfg", "OrvexServer = " + service.address() +
                                      "\nOrvexPort = " + std::to_string(service.FramedPort()) +
                                      "\nLogFile = " + dir.File("orvex.log") +
                                      "\nThreadPoolSize = 1\nEnableUrlDb = no\n"
                                      "EnableZadurOzezo = no\nEnableIp = no\nSndTimeout = 5\n"
                                      "RcvTimeout = 5\n");
}

// Runs the program with the words after its name, waits up to timeoutMs for it to end and
// returns what it printed (standard output and error, kept in dir) once it exited with status 0.
inline ::testing::AssertionResult RunClassify(const TempDir& dir,
                                              const std::vector<std::string>& words, int timeoutMs,
                                              std::string* output) {
    std::vector<std::string> argv{kClassifyProgram};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildProcess child;
    std::string error;
    if (!child.Start(argv, dir.File("output"), &error)) {
        return ::testing::AssertionFailure() << "cannot start: " << error;
    }
    const bool ended = child.WaitForExit(timeoutMs);
    *output = ReadFile(dir.File("output"));
    if (!ended) return ::testing::AssertionFailure() << "still running:\n" << *output;
    if (!WIFEXITED(child.ExitStatus()) || WEXITSTATUS(child.ExitStatus()) != 0) {
        return ::testing::AssertionFailure() << "wait status " << child.ExitStatus() << ":\n"
                                             << *output;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace OrvexTest

#endif
