#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/support/TempDir.h"
#include "tests/support/TestSocket.h"

namespace OrvexTest {

namespace {
constexpr int kReapPollMs = 10;
constexpr int kPortProbeMs = 100;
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

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath,
                         std::string* error, const std::string& workingDirectory) {
    Stop();
    m_status = -1;
    // Everything the child needs is made before fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const char* output = outputPath.c_str();
    const char* directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    int report[2];  // exec failure's errno; closed by a successful exec (close-on-exec)
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::string("fork: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        // A group of its own, so Stop reaches worker processes too; killed with the test
        // process, so a crashed test leaves no server holding ports 80 and 443.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // A clean signal state: test threads block SIGPIPE around TLS writes and a host
        // program may block SIGTERM.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int in = open("/dev/null", O_RDONLY);
        int out = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        int failure = 0;
        if (directory && chdir(directory) != 0) failure = errno;
        if (failure == 0) {
            execv(args[0], args.data());
            failure = errno;
        }
        ssize_t ignored = write(report[1], &failure, sizeof(failure));
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int failure = 0;
    ssize_t got;
    while ((got = read(report[0], &failure, sizeof(failure))) < 0 && errno == EINTR) {
    }
    close(report[0]);
    m_pid = pid;
    if (got == sizeof(failure)) {
        Stop();
        if (error) *error = "cannot start " + argv[0] + ": " + strerror(failure);
        return false;
    }
    return true;
}

bool ChildProcess::WaitForPorts(const std::string& address, const std::vector<uint16_t>& ports,
                                int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t ready = 0;  // ports before this one have accepted
    while (ready < ports.size()) {
        if (!IsRunning() || std::chrono::steady_clock::now() >= deadline) return false;
        // Short probes, so a child that fails to bind and exits is noticed at once.
        if (TestSocket::WaitForPort(address, ports[ready], kPortProbeMs)) ++ready;
    }
    return true;
}

bool ChildProcess::IsRunning() {
    if (m_pid <= 0) return false;
    int status;
    pid_t rc = waitpid(m_pid, &status, WNOHANG);
    if (rc == 0) return true;
    if (rc == m_pid) m_status = status;
    m_pid = -1;
    return false;
}

bool ChildProcess::WaitForExit(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IsRunning()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kReapPollMs));
    }
    return true;
}

int ChildProcess::Stop(int graceMs) {
    if (!IsRunning()) return -1;
    kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (IsRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-m_pid, SIGKILL);
            int status;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_status = status;
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReapPollMs));
    }
    return m_status;
}

ProgramOutcome RunBuiltProgram(const std::string& program, const std::vector<std::string>& words,
                               const std::string& directory) {
    ProgramOutcome outcome;
    std::vector<std::string> argv = EmulatorWords();
    const int waitMs = argv.empty() ? kRunWaitMs : kEmulatedRunWaitMs;
    argv.push_back(program);
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string output = directory + ".output";
    unlink(output.c_str());
    ChildProcess child;
    std::string error;
    if (!child.Start(argv, output, &error, directory)) {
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
