#include "tests/support/ClassifyProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"

namespace OrvexTest {

namespace {

constexpr const char* kClassifyProgram = ORVEX_BINARY_DIR "/examples/orvex_classify";
constexpr int kRunWaitMs = 10000;

}  // namespace

ClassifyProgram::ClassifyProgram(const std::string& server, uint16_t port,
                                 const std::string& extraLines) {
    m_config = m_dir.Write("orvex.cfg",
                           "OrvexServer = " + server + "\nOrvexPort = " + std::to_string(port) +
                               "\nLogFile = " + m_dir.File("orvex.log") +
                               "\nThreadPoolSize = 1\nEnableUrlDb = no\nEnableZadurOzezo = no\n"
                               "EnableIp = no\nSndTimeout = 5\nRcvTimeout = 5\n" +
                               extraLines);
}

bool ClassifyProgram::IsBuilt() {
    return access(kClassifyProgram, X_OK) == 0;
}

ClassifyProgram::Outcome ClassifyProgram::Run(const std::vector<std::string>& words) const {
    Outcome outcome;
    std::vector<std::string> argv = {kClassifyProgram, m_config};
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string output = m_dir.File("output");
    unlink(output.c_str());
    ChildProcess child;
    std::string error;
    if (!child.Start(argv, output, &error)) {
        outcome.output = error;
        return outcome;
    }
    const bool ended = child.WaitForExit(kRunWaitMs);
    outcome.output = ReadFile(output);
    if (ended && WIFEXITED(child.ExitStatus())) {
        outcome.exited = true;
        outcome.exitCode = WEXITSTATUS(child.ExitStatus());
    }
    return outcome;
}

}  // namespace OrvexTest
