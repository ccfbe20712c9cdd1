#include "tests/support/NginxFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/LoopbackListener.h"

namespace OrvexTest {

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kFirstAutoAddress = 40;
constexpr int kLastAutoAddress = 59;
// nginx writes a request's access line only after the reply's last byte went out, so a client
// may have its file before the line is there. A request of this path, answered without a file,
// is a barrier: one worker serves and logs in order, so once its line is in the log every
// earlier request's line is too. Its lines are left out of what AccessLog returns.
constexpr const char* kLogBarrier = "/.access-log-barrier";
constexpr int kBarrierTimeoutMs = 10000;

// Sends the barrier request and reads its reply; false when nginx cannot be reached.
bool AskBarrier(const std::string& address, uint16_t port, const std::string& tag) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval timeout{kBarrierTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    bool ok = inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
              connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const std::string request = "GET " + std::string(kLogBarrier) + "?" + tag +
                                " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    ok = ok && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(request.size());
    char buffer[512];
    while (ok) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
    }
    close(fd);
    return ok;
}

std::string WithoutBarrierLines(const std::string& log) {
    std::string kept;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        end = end == std::string::npos ? log.size() : end + 1;
        if (log.substr(start, end - start).find(kLogBarrier) == std::string::npos)
            kept.append(log, start, end - start);
        start = end;
    }
    return kept;
}

void MakeDirs(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

}  // namespace

NginxFixture::NginxFixture() : NginxFixture(Options()) {}

NginxFixture::NginxFixture(Options options) : m_options(std::move(options)) {
    if (access(kNginxPath, X_OK) != 0) {
        m_error = std::string(kNginxPath) + " not installed (scripts/setup installs nginx-light)";
        return;
    }
    MakeDirs(Root());
    TestCa::Get();
    std::vector<std::string> candidates = LoopbackListener::CandidateAddresses(
        m_options.address, kFirstAutoAddress, kLastAutoAddress);
    m_error = "every address from " + candidates.front() + " to " + candidates.back() +
              " is in use by other test processes";
    for (const std::string& address : candidates) {
        if (!m_lock.TryLock(address)) continue;
        std::string error;
        if (!LoopbackListener::CanBind(address, m_options.httpPort, &error) ||
            !LoopbackListener::CanBind(address, m_options.httpsPort, &error)) {
            m_lock.Unlock();
            m_error = error;
            if (error.find("Permission denied") != std::string::npos) return;
            continue;  // taken by something else: try the next address
        }
        if (StartOn(address)) return;
        m_lock.Unlock();
    }
}

NginxFixture::~NginxFixture() {
    m_process.Stop();
}

bool NginxFixture::StartOn(const std::string& address) {
    m_address = address;
    const TestCa& ca = TestCa::Get();
    std::string temp = m_dir.File("temp");
    MakeDirs(temp);
    std::string http = address + ":" + std::to_string(m_options.httpPort);
    std::string https = address + ":" + std::to_string(m_options.httpsPort);
    // master_process off: one process that Stop can end; as root it then keeps root's identity,
    // so no "user" line is needed to read the files.
    std::string conf =
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid " +
        m_dir.File("nginx.pid") +
        ";\n"
        "error_log " +
        ErrorLogPath() +
        " info;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  access_log " +
        m_dir.File("access.log") +
        ";\n"
        "  client_body_temp_path " +
        temp +
        "/body;\n"
        "  proxy_temp_path " +
        temp +
        "/proxy;\n"
        "  fastcgi_temp_path " +
        temp +
        "/fastcgi;\n"
        "  uwsgi_temp_path " +
        temp +
        "/uwsgi;\n"
        "  scgi_temp_path " +
        temp +
        "/scgi;\n"
        "  default_type application/octet-stream;\n"
        "  sendfile on;\n"
        "  keepalive_timeout 30;\n"
        "  server {\n"
        "    listen " +
        http +
        ";\n"
        "    listen " +
        https +
        " ssl;\n"
        "    server_name localhost " +
        address +
        ";\n"
        "    ssl_certificate " +
        ca.CertPath(m_options.certSet) +
        ";\n"
        "    ssl_certificate_key " +
        ca.KeyPath(m_options.certSet) +
        ";\n"
        "    ssl_protocols TLSv1.2 TLSv1.3;\n"
        "    root " +
        Root() +
        ";\n"
        "    location = " +
        std::string(kLogBarrier) +
        " { return 204; }\n"
        "  }\n"
        "}\n";
    std::string confPath = m_dir.Write("nginx.conf", conf);
    std::string error;
    if (!m_process.Start({kNginxPath, "-p", m_dir.path(), "-c", confPath, "-e", ErrorLogPath()},
                         m_dir.File("nginx.out"), &error)) {
        m_error = error;
        return false;
    }
    if (m_process.WaitForPorts(address, {m_options.httpPort, m_options.httpsPort},
                               kStartTimeoutMs)) {
        m_running = true;
        m_error.clear();
        return true;
    }
    m_process.Stop();
    m_error = "nginx did not start on " + http + " and " + https + ": " + ErrorLog() +
              ReadFile(m_dir.File("nginx.out"));
    return false;
}

std::string NginxFixture::Root() const {
    return m_dir.File("www");
}

std::string NginxFixture::WriteFile(const std::string& name, const std::string& bytes) const {
    std::string path = Root() + "/" + name;
    size_t slash = path.rfind('/');
    MakeDirs(path.substr(0, slash));
    std::string relative = path.substr(m_dir.path().size() + 1);
    return m_dir.Write(relative, bytes);
}

std::string NginxFixture::Url(const std::string& name, bool https) const {
    uint16_t port = https ? m_options.httpsPort : m_options.httpPort;
    bool defaultPort = port == (https ? 443 : 80);
    return std::string(https ? "https://" : "http://") + m_address +
           (defaultPort ? "" : ":" + std::to_string(port)) + "/" + name;
}

std::string NginxFixture::ErrorLogPath() const {
    return m_dir.File("error.log");
}
std::string NginxFixture::ErrorLog() const {
    return ReadFile(ErrorLogPath());
}
std::string NginxFixture::AccessLog() const {
    const std::string path = m_dir.File("access.log");
    if (!m_running) return ReadFile(path);
    static std::atomic<unsigned> s_barriers{0};
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++s_barriers);
    if (!AskBarrier(m_address, m_options.httpPort, tag)) return WithoutBarrierLines(ReadFile(path));
    const std::string line = std::string(kLogBarrier) + "?" + tag + " ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBarrierTimeoutMs);
    std::string log = ReadFile(path);
    while (log.find(line) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log = ReadFile(path);
    }
    return WithoutBarrierLines(log);
}

}  // namespace OrvexTest
