// A program a fixture runs (nginx, tinyproxy): argument vector, no shell, own process group,
// output to a file; the group is stopped on Stop or destruction.
// Owned by its fixture; not thread-safe: start, poll and stop it from one thread.
#ifndef ORVEX_TESTS_SUPPORT_CHILDPROCESS_H
#define ORVEX_TESTS_SUPPORT_CHILDPROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace OrvexTest {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0] (a path) with standard input from /dev/null and standard output and error
    // appended to outputPath, in workingDirectory when it is not empty. False with *error set
    // when it cannot be started. The child is killed when the thread that started it ends, so
    // start it from the test's own thread.
    bool Start(const std::vector<std::string>& argv, const std::string& outputPath,
               std::string* error, const std::string& workingDirectory = "");
    // Waits until the child accepts connections on every port of address; false when it ended
    // first or timeoutMs passed.
    bool WaitForPorts(const std::string& address, const std::vector<uint16_t>& ports,
                      int timeoutMs);
    // Whether it still runs; reaps it when it has ended.
    bool IsRunning();
    // Waits for the child to end by itself; false when it still runs after timeoutMs.
    bool WaitForExit(int timeoutMs);
    // SIGTERM to the group, then SIGKILL if it is still there after graceMs. Returns the wait
    // status (as waitpid gives it), or -1 when nothing was running.
    int Stop(int graceMs = kDefaultGraceMs);
    // The wait status of a child that has ended by itself; -1 while running or never started.
    int ExitStatus() const { return m_status; }
    pid_t pid() const { return m_pid; }

    static constexpr int kDefaultGraceMs = 3000;

  private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// How a run of one of the build's programs ended.
struct ProgramOutcome {
    bool exited = false;  // ended by itself within the wait, with an exit code
    int exitCode = -1;
    std::string output;  // standard output and error
};

// Runs one of the build's programs (its path; under the cross build's emulator when there is
// one) with these words, in directory, and waits for it to end. The output is collected beside
// the directory, so that the program leaves nothing in it that it did not write itself.
ProgramOutcome RunBuiltProgram(const std::string& program, const std::vector<std::string>& words,
                               const std::string& directory);

}  // namespace OrvexTest

#endif
