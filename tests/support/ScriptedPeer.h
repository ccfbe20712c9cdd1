// A loopback server, plain or TLS, that plays a script on each connection and records what it got.
// Owned by the test; runs one thread, which the destructor stops and joins even while it blocks.
// Accessors and waits are safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_SCRIPTEDPEER_H
#define ORVEX_TESTS_SUPPORT_SCRIPTEDPEER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackListener.h"
#include "tests/support/StopEvent.h"
#include "tests/support/TestCa.h"

namespace OrvexTest {

class TestSocket;

class ScriptedPeer {
  public:
    // The steps run in order. A step that fails (a mismatch, end of stream, a time-out) is
    // recorded in Errors() and the script skips to its next AcceptNext (or its end); so does a
    // TLS peer's handshake that fails.
    class Script {
      public:
        // Reads exactly bytes.size() bytes and records a mismatch when they differ.
        Script& Expect(std::string bytes);
        Script& Read(size_t count);
        // Reads up to and including the delimiter.
        Script& ReadUntil(std::string delimiter = "\r\n\r\n");
        // Reads until the client closes its side.
        Script& ReadToEof();
        Script& Send(std::string bytes);
        Script& Pause(int milliseconds);
        // Ends the sending direction (TLS: close_notify first); reading still works.
        Script& ShutdownWrite();
        Script& Close();
        // TLS: closes without close_notify (plain: the same as Close).
        Script& CloseWithoutNotify();
        // Closes with a reset (RST).
        Script& Reset();
        // Server-side TLS handshake on the current connection (after a proxy's "200", say).
        Script& StartTls(TestCa::CertSet set = TestCa::CertSet::Localhost);
        // TLS: asks the client for a new handshake, presenting `set` from then on, and waits
        // until it is done.
        Script& Renegotiate(TestCa::CertSet set = TestCa::CertSet::Localhost);
        // Closes the current connection if still open and goes on with the next one accepted.
        Script& AcceptNext();

      private:
        friend class ScriptedPeer;
        enum class Kind {
            Expect,
            Read,
            ReadUntil,
            ReadToEof,
            Send,
            Pause,
            ShutdownWrite,
            Close,
            CloseWithoutNotify,
            Reset,
            StartTls,
            AcceptNext,
            Renegotiate
        };
        struct Step {
            explicit Step(Kind k, std::string b = "", size_t c = 0)
                : kind(k), bytes(std::move(b)), count(c) {}
            Kind kind;
            std::string bytes;
            size_t count = 0;
            TestCa::CertSet certSet = TestCa::CertSet::Localhost;
        };
        Script& Add(Step step);
        std::vector<Step> m_steps;
    };

    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 0;  // 0: ephemeral
        bool tls = false;   // handshake on every accepted connection before the script
        TestCa::CertSet certSet = TestCa::CertSet::Localhost;
        int stepTimeoutMs = 10000;  // bound on each read, send and handshake
    };

    // Starts listening and serving; throws std::runtime_error when it cannot listen.
    explicit ScriptedPeer(Script script);
    ScriptedPeer(Script script, Options options);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& address() const { return m_options.address; }
    uint16_t port() const { return m_listener.port(); }

    // Connections accepted so far (numbered from 0 in Received).
    int Connections() const;
    bool WaitForConnections(int count, int timeoutMs) const;
    // Script runs finished (a run spans the connections its AcceptNext steps take).
    int ScriptRuns() const;
    bool WaitForScriptRuns(int count, int timeoutMs) const;
    // Every byte received on one connection, empty for a connection not (yet) made.
    std::string Received(int connection) const;
    bool WaitForReceived(int connection, size_t bytes, int timeoutMs) const;
    // Mismatches and failed steps, one line each naming connection and step.
    std::vector<std::string> Errors() const;

  private:
    void Run();
    // Runs the script from `step`; returns the index after the AcceptNext that ends this
    // connection's share, or the script size.
    size_t RunOnConnection(TestSocket& socket, int connection, size_t step);
    int AcceptConnection(std::unique_ptr<TestSocket>* socket);
    // The step after the next AcceptNext from `step` on, or the script size.
    size_t AfterNextAccept(size_t step) const;
    void AddError(int connection, size_t step, const std::string& text);
    template <typename Pred>
    bool WaitUntil(int timeoutMs, Pred pred) const;

    const Script m_script;
    const Options m_options;
    LoopbackListener m_listener;
    StopEvent m_stop;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_received;  // per connection; REQUIRES: m_mutex held
    std::vector<std::string> m_errors;    // REQUIRES: m_mutex held
    int m_runs = 0;                       // REQUIRES: m_mutex held
    std::thread m_thread;
};

}  // namespace OrvexTest

#endif
