#include "tests/support/ClassifyProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/ChildProcess.h"

namespace OrvexTest {

namespace {

constexpr const char* kClassifyProgram = ORVEX_BINARY_DIR "/examples/orvex_classify";
constexpr int kRunWaitMs = 10000;
// A cross build's program runs under the emulator, many times slower.
constexpr int kEmulatedRunWaitMs = 90000;

// The emulator's command line in a cross build ("qemu-arm "), split at blanks; empty natively.
std::vector<std::string> EmulatorWords() {
    std::vector<std::string> words;
    std::istringstream in(ORVEX_TEST_EMULATOR);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

ClassifyProgram::ClassifyProgram(const std::string& server, uint16_t port,
                                 const std::string& extraLines, Logging logging) {
    const std::string logLine = logging == Logging::kOwnFile ? "LogFile = " + logFile() + "\n" : "";
    m_config =
        m_dir.Write("orvex.cfg", "OrvexServer = " + server +
                                     "\nOrvexPort = " + std::to_string(port) + "\n" + logLine +
                                     "ThreadPoolSize = 1\nEnableUrlDb = no\nEnableZadurOzezo = no\n"
                                     "EnableIp = no\nSndTimeout = 5\nRcvTimeout = 5\n" +
                                     extraLines);
}

bool ClassifyProgram::IsBuilt() {
    return access(kClassifyProgram, X_OK) == 0;
}

ClassifyProgram::Outcome ClassifyProgram::Run(const std::vector<std::string>& words) const {
    std::vector<std::string> all = {m_config};
    all.insert(all.end(), words.begin(), words.end());
    return RunWords(all);
}

ClassifyProgram::Outcome ClassifyProgram::RunWords(const std::vector<std::string>& words) const {
    Outcome outcome;
    std::vector<std::string> argv = EmulatorWords();
    const int waitMs = argv.empty() ? kRunWaitMs : kEmulatedRunWaitMs;
    argv.push_back(kClassifyProgram);
    argv.insert(argv.end(), words.begin(), words.end());
    // Outside the directory, so that the test sees exactly what the program left in it.
    const std::string output = m_dir.path() + ".output";
    unlink(output.c_str());
    ChildProcess child;
    std::string error;
    const bool started = child.Start(argv, output, &error, m_dir.path());
    if (!started) {
        unlink(output.c_str());
        outcome.output = error;
        return outcome;
    }
    const bool ended = child.WaitForExit(waitMs);
    outcome.output = ReadFile(output);
    unlink(output.c_str());
    if (ended && WIFEXITED(child.ExitStatus())) {
        outcome.exited = true;
        outcome.exitCode = WEXITSTATUS(child.ExitStatus());
    }
    return outcome;
}

}  // namespace OrvexTest
