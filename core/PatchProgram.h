// Runs the external delta decoder (xdelta3) that makes a new database file from the file in use
// and a downloaded patch. The program is started directly with an argument vector, never through
// a shell, so names and paths reach it as they are; its output goes to the log. Stateless; safe
// from any thread (each call waits for its own child).
#ifndef ORVEX_CORE_PATCHPROGRAM_H
#define ORVEX_CORE_PATCHPROGRAM_H

#include <string>

namespace Orvex {

class PatchProgram {
  public:
    // Runs `program -d -s source patch target` (a program without '/' is looked up on PATH)
    // with standard input from /dev/null and standard output and error logged line by line,
    // and waits for it. True only when it ran and exited with status 0; otherwise one line says
    // why.
    static bool Apply(const std::string& program, const std::string& source,
                      const std::string& patch, const std::string& target);
};

}  // namespace Orvex

#endif
