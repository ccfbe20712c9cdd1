// Runs the sample host program orvex_classify as a host runs it: a configuration file that
// points it at the fake service, the words after that file on its command line, its output
// (standard output and error) read back once it has ended. For the tests of its modes.
#ifndef ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H
#define ORVEX_TESTS_SUPPORT_CLASSIFYPROGRAM_H

#include <string>
#include <vector>

#include "tests/support/FakeCloudService.h"

namespace OrvexTest {

struct ClassifyRun {
    bool ended = false;  // it ran and ended by itself within the bound
    int exitCode = -1;   // its exit code when it ended by exiting
    std::string output;
    std::string error;  // why it could not be run
};

// Whether the build has the program (examples may be switched off).
bool ClassifyProgramBuilt();
// Runs it with a configuration of "OrvexServer", "OrvexPort" (the service's framed port),
// "LogFile" (in a scratch directory) and then settings (lines ending in "\n"), and the arguments.
ClassifyRun RunClassifyProgram(const FakeCloudService& service, const std::string& settings,
                               const std::vector<std::string>& arguments, int timeoutMs);

}  // namespace OrvexTest

#endif
