// Runs the external delta decoder (xdelta3) that makes a new database file from the file in use
// and a downloaded patch. The program is started directly with an argument vector, never through
// a shell, so names and paths reach it as they are; its output goes to the log. A program that
// runs past the time limit is ended, so that a hanging one cannot stop updates for ever. Safe
// from any thread (each call waits for its own child); the limit is one atomic value.
#ifndef ORVEX_CORE_PATCHPROGRAM_H
#define ORVEX_CORE_PATCHPROGRAM_H

#include <chrono>
#include <string>

namespace Orvex {

class PatchProgram {
  public:
    // Runs `program -d -s source patch target` (a program without '/' is looked up on PATH)
    // with standard input from /dev/null and standard output and error logged line by line,
    // and waits for it. True only when it ran and exited with status 0; otherwise one line says
    // why. A program still running after TimeLimit() is killed with everything it started (its
    // own process group) and counts as failed.
    static bool Apply(const std::string& program, const std::string& source,
                      const std::string& patch, const std::string& target);

    // Ten minutes: far beyond any patch of a database file, short enough that the next update
    // cycle still comes.
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{10 * 60 * 1000};
    // Process-wide; tests use a short one. A limit of 0 or below means the default.
    static void SetTimeLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds TimeLimit();
};

}  // namespace Orvex

#endif
