// Runs the external delta decoder (xdelta3) that makes a new database file from the file in use
// and a downloaded patch. The program is started directly with an argument vector, never through
// a shell, so names and paths reach it as they are; its output goes to the log. A program that
// runs past the time limit is ended, so that a hanging one cannot stop updates for ever, and
// StopAll (the library's shut-down) ends every running one at once. A program also ends with the
// host process (a parent-death signal). Where the host's SIGCHLD setting loses its exit status
// (ignored, or reaped by the host's handler), the run counts as patched and the caller's checks
// of the result decide; the library never changes that setting.
//
// A run either blocks its caller (Apply, Run: a worker thread, a synchronous call) or runs on the
// host's event loop (an object started with Start), which then waits for the program's output
// and exit through its descriptor and a timer and never blocks. The shared state (the running
// programs, the stop flag, the limit) is under one process-wide lock; each object is used by its
// owner's thread, and its callback comes on the loop's thread.
#ifndef ORVEX_CORE_PATCHPROGRAM_H
#define ORVEX_CORE_PATCHPROGRAM_H

#include <chrono>
#include <memory>
#include <string>

namespace Orvex {

class iPoll;

class PatchProgram {
  public:
    enum class Outcome {
        Patched,  // ran and exited with status 0, or ended with its status lost (logged)
        Failed,   // could not start, failed, or ran past the limit (logged)
        Stopped,  // ended by StopAll, or refused while the library stops (logged)
    };
    // On the loop's thread, once, unless the object is destroyed or StopAll comes first.
    using DoneCallback = void (*)(void* owner, Outcome outcome);

    // Runs `program -d -s source patch target` (a program without '/' is looked up on PATH)
    // with standard input from /dev/null, standard output and error logged line by line, every
    // signal at its default action and none blocked, and waits for it. A program still running
    // after TimeLimit() is killed with everything it started (its own process group) and counts as
    // failed.
    static Outcome Run(const std::string& program, const std::string& source,
                       const std::string& patch, const std::string& target);
    // Run, true only for Outcome::Patched.
    static bool Apply(const std::string& program, const std::string& source,
                      const std::string& patch, const std::string& target);

    PatchProgram();
    // Ends a program still running (with its process group) without calling back.
    ~PatchProgram();
    PatchProgram(const PatchProgram&) = delete;
    PatchProgram& operator=(const PatchProgram&) = delete;

    // Starts the program as Run does and returns at once; done(owner, outcome) follows on the
    // loop of poll, which must stay set until then. False (logged, no callback) when it cannot
    // start; outcome then says why.
    bool Start(iPoll* poll, const std::string& program, const std::string& source,
               const std::string& patch, const std::string& target, DoneCallback done, void* owner,
               Outcome& outcome);
    // Started and not yet called back or stopped.
    bool IsRunning() const;

    // Ends every running program with its process group: a blocked Run returns Stopped at once,
    // a program on a loop is unregistered from it and never calls back. New runs are refused
    // (Stopped) until AllowRuns. For the library's shut-down, before the loop is cleared.
    static void StopAll();
    static void AllowRuns();

    // Ten minutes: far beyond any patch of a database file, short enough that the next update
    // cycle still comes.
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{10 * 60 * 1000};
    // Process-wide; tests use a short one. A limit of 0 or below means the default.
    static void SetTimeLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds TimeLimit();

    // One running program; defined in the source.
    struct Child;

  private:
    // The loop's callbacks of a run started with Start; arg is its Child.
    static void OnOutput(void* arg, int fd);
    static void OnCheck(void* arg, int id);

    std::unique_ptr<Child> m_child;
};

}  // namespace Orvex

#endif
