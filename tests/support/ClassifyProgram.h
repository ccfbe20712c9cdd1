// The sample host program orvex_classify run as a host runs it, for the tests of its modes: a
// configuration file naming a framed service, the words of its command line after that file,
// its exit code and everything it printed. Each run has a directory of its own, removed after.
#ifndef ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H
#define ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

namespace OrvexTest {

struct ClassifyRun {
    bool exited = false;  // it ended by itself in time
    int exitCode = -1;    // when it exited normally
    std::string output;   // standard output and error
};

// Whether the examples were built.
bool ClassifyProgramBuilt();

// Runs orvex_classify against address and port: one worker thread, no databases, no statistics
// exchange, IP lookups off, 5 s time-outs, then extraConfig (whole lines) in the file.
ClassifyRun RunClassify(const std::string& address, uint16_t port,
                        const std::vector<std::string>& args, const std::string& extraConfig = "");

}  // namespace OrvexTest

#endif
