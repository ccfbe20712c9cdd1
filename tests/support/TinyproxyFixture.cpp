#include "tests/support/TinyproxyFixture.h"

#include <unistd.h>

#include "tests/support/LoopbackListener.h"

namespace OrvexTest {

namespace {
constexpr int kStartTimeoutMs = 10000;
// The port is found free and then handed to tinyproxy, which another process may take in
// between; a few attempts make that harmless.
constexpr int kStartAttempts = 3;
}  // namespace

TinyproxyFixture::TinyproxyFixture() : TinyproxyFixture(Options()) {}

TinyproxyFixture::TinyproxyFixture(Options options) : m_options(std::move(options)) {
    if (access(kTinyproxyPath, X_OK) != 0) {
        m_error = std::string(kTinyproxyPath) + " not installed (scripts/setup installs tinyproxy)";
        return;
    }
    for (int attempt = 0; attempt < kStartAttempts && !m_running; ++attempt) StartOnce();
}

TinyproxyFixture::~TinyproxyFixture() {
    Stop();
}

void TinyproxyFixture::Stop() {
    m_process.Stop();
    m_running = false;
}

bool TinyproxyFixture::StartOnce() {
    {
        LoopbackListener probe;
        if (!probe.Listen(m_address, 0, &m_error)) return false;
        m_port = probe.port();
    }
    // Run as root, tinyproxy keeps the current user when no "User" line is given (it only warns),
    // so no "User"/"Group" lines: the log file in the temp directory stays writable.
    std::string conf = "Port " + std::to_string(m_port) + "\nListen " + m_address +
                       "\nTimeout 30\n"
                       "LogFile \"" +
                       m_dir.File("tinyproxy.log") +
                       "\"\n"
                       "LogLevel Info\n"
                       "PidFile \"" +
                       m_dir.File("tinyproxy.pid") +
                       "\"\n"
                       "MaxClients 50\n"
                       "Allow 127.0.0.1\n"
                       "DisableViaHeader Yes\n";
    if (!m_options.user.empty() && !m_options.password.empty())
        conf += "BasicAuth " + m_options.user + " " + m_options.password + "\n";
    for (uint16_t port : m_options.connectPorts)
        conf += "ConnectPort " + std::to_string(port) + "\n";
    for (const std::string& line : m_options.extraLines) conf += line + "\n";
    std::string confPath = m_dir.Write("tinyproxy.conf", conf);
    if (!m_process.Start({kTinyproxyPath, "-d", "-c", confPath}, m_dir.File("tinyproxy.out"),
                         &m_error))
        return false;
    if (m_process.WaitForPorts(m_address, {m_port}, kStartTimeoutMs)) {
        m_running = true;
        m_error.clear();
        return true;
    }
    m_process.Stop();
    m_error = "tinyproxy did not start on " + m_address + ":" + std::to_string(m_port) + ": " +
              Log() + ReadFile(m_dir.File("tinyproxy.out"));
    return false;
}

std::string TinyproxyFixture::Log() const {
    return ReadFile(m_dir.File("tinyproxy.log"));
}

}  // namespace OrvexTest
