#include "tests/support/ClassifyProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {

namespace {

constexpr const char* kClassifyProgram = ORVEX_BINARY_DIR "/examples/orvex_classify";

}  // namespace

bool ClassifyProgramBuilt() {
    return access(kClassifyProgram, X_OK) == 0;
}

ClassifyRun RunClassifyProgram(const FakeCloudService& service, const std::string& settings,
                               const std::vector<std::string>& arguments, int timeoutMs) {
    ClassifyRun run;
    TempDir dir;
    std::string config =
        dir.Write("orvex.cfg", "OrvexServer = " + service.address() +
                                   "\nOrvexPort = " + std::to_string(service.FramedPort()) +
                                   "\nLogFile = " + dir.File("orvex.log") + "\n" + settings);
    std::vector<std::string> argv = {kClassifyProgram, config};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child;
    if (!child.Start(argv, dir.File("output"), &run.error)) return run;
    run.ended = child.WaitForExit(timeoutMs);
    run.output = ReadFile(dir.File("output"));
    if (run.ended && WIFEXITED(child.ExitStatus())) run.exitCode = WEXITSTATUS(child.ExitStatus());
    return run;
}

}  // namespace OrvexTest
