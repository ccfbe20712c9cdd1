/*
 * Writes one configuration file into a temporary directory and hands it, as the first word, to a
 * run of the sample program. The constructor does the writing, Run puts the stored path before the
 * test's words, and RunWords launches the program in that directory.
 */
#include "tests/support/ClassifyProgram.h"

#include <unistd.h>

#include "tests/support/ChildProcess.h"

namespace OrvexTest {

namespace {

constexpr const char* kClassifyProgram = ORVEX_BINARY_DIR "/examples/orvex_classify";

}  // namespace

ClassifyProgram::ClassifyProgram(const std::string& server, uint16_t port,
                                 const std::string& extraLines, Logging logging) {
    // logFile() reads m_dir, which is declared ahead of m_config and the constructor body, so it
    // exists by now.
    const std::string logLine = logging == Logging::kOwnFile ? "LogFile = " + logFile() + "\n" : "";
    m_config =
        m_dir.Write("orvex.cfg", "OrvexServer = " + server +
                                     "\nOrvexPort = " + std::to_string(port) + "\n" + logLine +
                                     "ThreadPoolSize = 1\nEnableUrlDb = no\nEnableZadurOzezo = no\n"
                                     "EnableIp = no\nSndTimeout = 5\nRcvTimeout = 5\n" +
                                     extraLines);
}

bool ClassifyProgram::IsBuilt() {
    // A file that is there but may not be executed also counts as not built.
    return access(kClassifyProgram, X_OK) == 0;
}

ClassifyProgram::Outcome ClassifyProgram::Run(const std::vector<std::string>& words) const {
    std::vector<std::string> all = {m_config};
    all.insert(all.end(), words.begin(), words.end());
    return RunWords(all);
}

ClassifyProgram::Outcome ClassifyProgram::RunWords(const std::vector<std::string>& words) const {
    // The output is kept outside the directory, so the test sees exactly what the program left.
    return RunBuiltProgram(kClassifyProgram, words, m_dir.path());
}

}  // namespace OrvexTest
