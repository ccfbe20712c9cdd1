#include "tests/support/ClassifyProgram.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {

namespace {

constexpr const char* kClassifyProgram = ORVEX_BINARY_DIR "/examples/orvex_classify";
constexpr int kExitWaitMs = 10000;

}  // namespace

bool ClassifyProgramBuilt() {
    return access(kClassifyProgram, X_OK) == 0;
}

ClassifyRun RunClassify(const std::string& address, uint16_t port,
                        const std::vector<std::string>& args, const std::string& extraConfig) {
    TempDir dir;
    std::string config = dir.Write(
        "orvex.cfg", "OrvexServer = " + address + "\nOrvexPort = " + std::to_string(port) +
                         "\nLogFile = " + dir.File("orvex.log") +
                         "\nThreadPoolSize = 1\nEnableUrlDb = no\nEnableZadurOzezo = no\n"
                         "EnableIp = no\nSndTimeout = 5\nRcvTimeout = 5\n" +
                         extraConfig);
    std::vector<std::string> argv = {kClassifyProgram, config};
    argv.insert(argv.end(), args.begin(), args.end());
    ClassifyRun run;
    ChildProcess child;
    std::string error;
    if (!child.Start(argv, dir.File("output"), &error)) {
        ADD_FAILURE() << error;
        return run;
    }
    run.exited = child.WaitForExit(kExitWaitMs);
    if (run.exited && WIFEXITED(child.ExitStatus())) run.exitCode = WEXITSTATUS(child.ExitStatus());
    run.output = ReadFile(dir.File("output"));
    return run;
}

}  // namespace OrvexTest
