// The sample host program orvex_classify run as a host runs it: a configuration file in a
// temporary directory naming a service, the program's words after it, its output and exit code.
// The program runs in that directory, so a file it leaves behind is found there.
// For one test thread at a time.
#ifndef ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H
#define ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {

class ClassifyProgram {
  public:
    using Outcome = ProgramOutcome;

    // Where the configuration sends the library's log.
    enum class Logging {
        kOwnFile,         // "LogFile" names a file in the directory (logFile()), level unset
        kLibraryDefault,  // neither "LogFile" nor "LogLevel": the program shows the log itself
    };

    // The configuration points at server:port with one worker thread, five-second time-outs
    // and neither the URL database, the IP module nor the statistics exchange; extraLines are
    // appended.
    ClassifyProgram(const std::string& server, uint16_t port, const std::string& extraLines = "",
                    Logging logging = Logging::kOwnFile);

    // False when the examples were not built.
    static bool IsBuilt();
    // Runs the program with the configuration file and words, and waits for it to end.
    Outcome Run(const std::vector<std::string>& words) const;
    // Runs the program with exactly these words, without the configuration file.
    Outcome RunWords(const std::vector<std::string>& words) const;

    const TempDir& dir() const { return m_dir; }
    const std::string& config() const { return m_config; }
    std::string logFile() const { return m_dir.File("orvex.log"); }

  private:
    TempDir m_dir;
    std::string m_config;
};

}  // namespace OrvexTest

#endif
