#include "tests/support/ScriptedPeer.h"

#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "tests/support/TestSocket.h"

namespace OrvexTest {

namespace {

// Bytes as a C string literal would show them, so a mismatch line shows CR, LF and binary.
std::string Printable(const std::string& bytes) {
    constexpr size_t kShownBytes = 200;
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    if (bytes.size() > kShownBytes) out += "...";
    return "\"" + out + "\"";
}

const char* StepName(int kind) {
    static const char* const kNames[] = {
        "expect",    "read",           "read until", "read to end",          "send",
        "pause",     "shutdown write", "close",      "close without notify", "reset",
        "start TLS", "accept next",    "renegotiate"};
    return kNames[kind];
}

}  // namespace

ScriptedPeer::Script& ScriptedPeer::Script::Add(Step step) {
    m_steps.push_back(std::move(step));
    return *this;
}

ScriptedPeer::Script& ScriptedPeer::Script::Expect(std::string bytes) {
    return Add(Step(Kind::Expect, std::move(bytes)));
}
ScriptedPeer::Script& ScriptedPeer::Script::Read(size_t count) {
    return Add(Step(Kind::Read, "", count));
}
ScriptedPeer::Script& ScriptedPeer::Script::ReadUntil(std::string delimiter) {
    return Add(Step(Kind::ReadUntil, std::move(delimiter)));
}
ScriptedPeer::Script& ScriptedPeer::Script::ReadToEof() {
    return Add(Step(Kind::ReadToEof));
}
ScriptedPeer::Script& ScriptedPeer::Script::Send(std::string bytes) {
    return Add(Step(Kind::Send, std::move(bytes)));
}
ScriptedPeer::Script& ScriptedPeer::Script::Pause(int milliseconds) {
    return Add(Step(Kind::Pause, "", static_cast<size_t>(milliseconds)));
}
ScriptedPeer::Script& ScriptedPeer::Script::ShutdownWrite() {
    return Add(Step(Kind::ShutdownWrite));
}
ScriptedPeer::Script& ScriptedPeer::Script::Close() {
    return Add(Step(Kind::Close));
}
ScriptedPeer::Script& ScriptedPeer::Script::CloseWithoutNotify() {
    return Add(Step(Kind::CloseWithoutNotify));
}
ScriptedPeer::Script& ScriptedPeer::Script::Reset() {
    return Add(Step(Kind::Reset));
}
ScriptedPeer::Script& ScriptedPeer::Script::StartTls(TestCa::CertSet set) {
    Step step(Kind::StartTls);
    step.certSet = set;
    return Add(std::move(step));
}
ScriptedPeer::Script& ScriptedPeer::Script::Renegotiate(TestCa::CertSet set) {
    Step step(Kind::Renegotiate);
    step.certSet = set;
    return Add(std::move(step));
}
ScriptedPeer::Script& ScriptedPeer::Script::AcceptNext() {
    return Add(Step(Kind::AcceptNext));
}

ScriptedPeer::ScriptedPeer(Script script) : ScriptedPeer(std::move(script), Options()) {}

ScriptedPeer::ScriptedPeer(Script script, Options options)
    : m_script(std::move(script)), m_options(std::move(options)) {
    std::string error;
    if (!m_listener.Listen(m_options.address, m_options.port, &error))
        throw std::runtime_error("ScriptedPeer: " + error);
    if (m_options.tls) TestCa::Get();  // made here, not on the first connection's clock
    m_thread = std::thread(&ScriptedPeer::Run, this);
}

ScriptedPeer::~ScriptedPeer() {
    m_stop.Signal();
    m_thread.join();
}

void ScriptedPeer::AddError(int connection, size_t step, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back("connection " + std::to_string(connection) + ", step " +
                       std::to_string(step) + ": " + text);
    m_changed.notify_all();
}

// Accepts one connection, numbers it and, for a TLS peer, shakes hands. Returns its number, or
// -1 when the peer is stopping.
int ScriptedPeer::AcceptConnection(std::unique_ptr<TestSocket>* socket) {
    int fd = m_listener.Accept(m_stop);
    if (fd < 0) return -1;
    socket->reset(new TestSocket(fd, &m_stop));
    int connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connection = static_cast<int>(m_received.size());
        m_received.emplace_back();
        m_changed.notify_all();
    }
    (*socket)->SetReceiveHook([this, connection](const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received[static_cast<size_t>(connection)].append(data, size);
        m_changed.notify_all();
    });
    if (m_options.tls) {
        SSL_CTX* ctx = TestCa::Get().NewServerContext(m_options.certSet);
        bool ok = (*socket)->StartTlsServer(ctx, m_options.stepTimeoutMs);
        SSL_CTX_free(ctx);
        if (!ok) AddError(connection, 0, "TLS handshake: " + (*socket)->LastError());
        if (!ok) (*socket)->Close();
    }
    return connection;
}

void ScriptedPeer::Run() {
    while (!m_stop.IsSet()) {
        std::unique_ptr<TestSocket> socket;
        int connection = AcceptConnection(&socket);
        if (connection < 0) return;
        size_t step = 0;
        for (;;) {
            if (socket->IsOpen())
                step = RunOnConnection(*socket, connection, step);
            else
                step = AfterNextAccept(step);  // a failed handshake fails this share too
            socket.reset();
            if (step >= m_script.m_steps.size() || m_stop.IsSet()) break;
            connection = AcceptConnection(&socket);
            if (connection < 0) return;
        }
        if (m_stop.IsSet()) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_runs;
        m_changed.notify_all();
    }
}

size_t ScriptedPeer::RunOnConnection(TestSocket& socket, int connection, size_t step) {
    using Kind = Script::Kind;
    using Result = TestSocket::Result;
    const std::vector<Script::Step>& steps = m_script.m_steps;
    const int timeoutMs = m_options.stepTimeoutMs;
    for (; step < steps.size(); ++step) {
        const Script::Step& s = steps[step];
        Result result = Result::Ok;
        bool reported = false;  // the failure is already in Errors() with a better text
        std::string got;
        switch (s.kind) {
            case Kind::Expect:
                result = socket.ReadExactly(s.bytes.size(), &got, timeoutMs);
                if (result == Result::Ok && got != s.bytes) {
                    AddError(connection, step,
                             "expected " + Printable(s.bytes) + " got " + Printable(got));
                    result = Result::Error;
                    reported = true;
                }
                break;
            case Kind::Read:
                result = socket.ReadExactly(s.count, &got, timeoutMs);
                break;
            case Kind::ReadUntil:
                result = socket.ReadUntil(s.bytes, &got, timeoutMs);
                break;
            case Kind::ReadToEof:
                result = socket.ReadToEof(&got, timeoutMs);
                break;
            case Kind::Send:
                result = socket.Send(s.bytes, timeoutMs);
                break;
            case Kind::Pause:
                if (!m_stop.Sleep(static_cast<int>(s.count))) result = Result::Stopped;
                break;
            case Kind::ShutdownWrite:
                socket.ShutdownWrite();
                break;
            case Kind::Close:
                socket.Close();
                break;
            case Kind::CloseWithoutNotify:
                socket.CloseWithoutNotify();
                break;
            case Kind::Reset:
                socket.Reset();
                break;
            case Kind::StartTls: {
                SSL_CTX* ctx = TestCa::Get().NewServerContext(s.certSet);
                if (!socket.StartTlsServer(ctx, timeoutMs)) {
                    AddError(connection, step, "TLS handshake: " + socket.LastError());
                    result = Result::Error;
                    reported = true;
                }
                SSL_CTX_free(ctx);
                break;
            }
            case Kind::Renegotiate:
                result = socket.Renegotiate(TestCa::Get().CertPath(s.certSet),
                                            TestCa::Get().KeyPath(s.certSet), timeoutMs);
                break;
            case Kind::AcceptNext:
                return step + 1;
        }
        if (result == Result::Stopped) return steps.size();
        if (result != Result::Ok) {
            if (!reported) {
                std::string text = std::string(StepName(static_cast<int>(s.kind))) + ": " +
                                   TestSocket::ResultName(result);
                if (result == Result::Error) text += " (" + socket.LastError() + ")";
                if (!got.empty()) text += " after " + Printable(got);
                AddError(connection, step, text);
            }
            // The rest of this connection's share is meaningless; go on at the next one.
            return AfterNextAccept(step);
        }
    }
    return step;
}

size_t ScriptedPeer::AfterNextAccept(size_t step) const {
    const std::vector<Script::Step>& steps = m_script.m_steps;
    while (step < steps.size() && steps[step].kind != Script::Kind::AcceptNext) ++step;
    return step < steps.size() ? step + 1 : step;
}

template <typename Pred>
bool ScriptedPeer::WaitUntil(int timeoutMs, Pred pred) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

int ScriptedPeer::Connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_received.size());
}

bool ScriptedPeer::WaitForConnections(int count, int timeoutMs) const {
    return WaitUntil(timeoutMs, [&] { return static_cast<int>(m_received.size()) >= count; });
}

int ScriptedPeer::ScriptRuns() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runs;
}

bool ScriptedPeer::WaitForScriptRuns(int count, int timeoutMs) const {
    return WaitUntil(timeoutMs, [&] { return m_runs >= count; });
}

std::string ScriptedPeer::Received(int connection) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (connection < 0 || static_cast<size_t>(connection) >= m_received.size()) return "";
    return m_received[static_cast<size_t>(connection)];
}

bool ScriptedPeer::WaitForReceived(int connection, size_t bytes, int timeoutMs) const {
    return WaitUntil(timeoutMs, [&] {
        return connection >= 0 && static_cast<size_t>(connection) < m_received.size() &&
               m_received[static_cast<size_t>(connection)].size() >= bytes;
    });
}

std::vector<std::string> ScriptedPeer::Errors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

}  // namespace OrvexTest
