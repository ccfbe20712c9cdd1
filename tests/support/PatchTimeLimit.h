// Shortens the patch program's time limit for one test and puts the default back afterwards,
// so that a test of a hanging program ends in seconds. Not for concurrent use by several tests.
#ifndef ORVEX_TESTS_SUPPORT_PATCHTIMELIMIT_H
#define ORVEX_TESTS_SUPPORT_PATCHTIMELIMIT_H

#include <chrono>

#include "core/PatchProgram.h"

namespace OrvexTest {

class PatchTimeLimit {
  public:
    explicit PatchTimeLimit(std::chrono::milliseconds limit) {
        Orvex::PatchProgram::SetTimeLimit(limit);
    }
    ~PatchTimeLimit() { Orvex::PatchProgram::SetTimeLimit(Orvex::PatchProgram::kDefaultTimeLimit); }
    PatchTimeLimit(const PatchTimeLimit&) = delete;
    PatchTimeLimit& operator=(const PatchTimeLimit&) = delete;
};

}  // namespace OrvexTest

#endif
