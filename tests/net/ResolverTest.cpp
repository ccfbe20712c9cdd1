// Connections resolving their names through a DNS server of the test's own (answering at once,
// late, or never), blocking and under the host's poller: the loop never waits for a name, a name
// never resolved fails the connect once within its bound, one answer serves every connection
// within its TTL, and an answer that comes after its connection gave up harms nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/Resolver.h"
#include "net/TCPConnection.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"
#include "tests/net/ProxyTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeDnsServer.h"
#include "tests/support/LoopHeartbeat.h"
#include "tests/support/SilentService.h"

namespace OrvexTest {
namespace {

using Clock = std::chrono::steady_clock;
using Orvex::Resolver;
using Orvex::TCPConnection;

// Generous bounds for a loaded machine: "RcvTimeout" is 1 s here. Still far below what they
// catch: a name resolved blocking holds its thread (or the loop) for the system resolver's
// time-out, 10 s by default.
constexpr int64_t kMaxStallMs = 3000;
constexpr int64_t kMaxFailureMs = 5000;
// Late, but well within the bound of a connection.
constexpr int kLateMs = 200;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ResolverTest : public NetTest {
  protected:
    ResolverTest() : m_resolver(m_dns) {}
    void SetUp() override {
        NetTest::SetUp();
        UseShortTimeouts();
        m_dns.Answer("svc.test", "127.0.0.1");
        m_dns.Answer("late.test", "127.0.0.1", 60, kLateMs);
        m_dns.Ignore("silent.test");
    }
    bool Known(const std::string& name) {
        uint32_t addr = 0;
        return Resolver::Instance().Known(name, &addr);
    }

    FakeDnsServer m_dns;
    ScopedTestResolver m_resolver;
    SilentService m_peer;
};

// A loop on SelectPoll, the library's poller meanwhile, with a heartbeat on it.
class HeartbeatLoop {
  public:
    HeartbeatLoop() : m_beat(m_loop) {
        TCPConnection::SetPoll(&m_loop);
        m_guard = m_loop.CreateTimer(
            kCheckMs,
            [](void* arg, int) {
                HeartbeatLoop* self = static_cast<HeartbeatLoop*>(arg);
                if (self->m_done() || MsSince(self->m_start) > kWaitMs) self->m_loop.Exit();
            },
            this, true);
    }
    ~HeartbeatLoop() {
        m_loop.DestroyTimer(m_guard);
        TCPConnection::SetPoll(nullptr);
        Orvex::ProgressWatch::ReleaseTimer();
    }
    // Runs the loop until done() holds (or a generous bound passed); true when it holds.
    bool RunUntil(std::function<bool()> done) {
        m_done = std::move(done);
        m_start = Clock::now();
        m_beat.Restart();
        if (!m_done()) m_loop.EventLoop();
        return m_done();
    }
    int64_t longest() const { return m_beat.longestMs(); }

  private:
    static constexpr int kCheckMs = 5;

    Orvex::SelectPoll m_loop;
    LoopHeartbeat m_beat;
    int m_guard = 0;
    std::function<bool()> m_done = [] { return false; };
    Clock::time_point m_start = Clock::now();
};

// A connection under the poller with the handler that records what it was told.
struct Attempt {
    explicit Attempt(bool handled = true) : connection(false) {
        if (handled) connection.SetEventHandler(&handler);
    }
    ~Attempt() { connection.SetEventHandler(nullptr); }
    bool Finished() const { return !handler.calls.empty(); }
    TCPConnection connection;
    RecordingHandler handler;
};

TEST_F(ResolverTest, LoopNeverWaitsWhileNamesResolve) {
    CapturedLog log;
    HeartbeatLoop loop;
    std::vector<std::unique_ptr<Attempt>> silent, late;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        silent.emplace_back(new Attempt());
        late.emplace_back(new Attempt());
        EXPECT_TRUE(silent.back()->connection.Open("silent.test", m_peer.port(), false));
        EXPECT_TRUE(late.back()->connection.Open("late.test", m_peer.port(), false));
    }
    auto all = [&] {
        for (auto* attempts : {&silent, &late})
            for (const auto& attempt : *attempts)
                if (!attempt->Finished()) return false;
        return true;
    };
    ASSERT_TRUE(loop.RunUntil(all));
    EXPECT_LE(MsSince(start), kMaxFailureMs);
    EXPECT_LT(loop.longest(), kMaxStallMs);
    for (const auto& attempt : silent) {
        EXPECT_EQ(attempt->handler.calls, (std::vector<std::string>{"OnError"}));
        EXPECT_FALSE(attempt->connection.IsOpen());
    }
    for (const auto& attempt : late) {
        EXPECT_EQ(attempt->handler.calls, (std::vector<std::string>{"OnWrite"}));
        EXPECT_TRUE(attempt->connection.IsOpen());
    }
    EXPECT_TRUE(log.Contains("Cannot resolve host silent.test: not resolved in time"));
    // Connections waiting for one name share one query.
    EXPECT_EQ(m_dns.Queries("late.test"), 1);
    EXPECT_EQ(Failures(), 0u) << "a name not resolved is not a failed connect";
}

TEST_F(ResolverTest, NeverResolvingNameFailsOnceWithinItsBoundWhenBlocking) {
    CapturedLog log;
    Attempt attempt;
    const Clock::time_point start = Clock::now();
    // The exchange's deadline bounds it too, as every other step.
    attempt.connection.SetDeadline(TCPConnection::NowMs() + 2000);
    EXPECT_FALSE(attempt.connection.Open("silent.test", m_peer.port(), false));
    EXPECT_LE(MsSince(start), kMaxFailureMs);
    EXPECT_EQ(attempt.handler.calls, (std::vector<std::string>{"OnError"}));
    EXPECT_EQ(attempt.connection.GetError(), ETIMEDOUT);
    EXPECT_TRUE(log.Contains("Cannot resolve host silent.test: not resolved in time"));
}

TEST_F(ResolverTest, PassedDeadlineFailsBeforeAnyQuery) {
    Attempt attempt;
    attempt.connection.SetDeadline(TCPConnection::NowMs() - 1);
    EXPECT_FALSE(attempt.connection.Open("svc.test", m_peer.port(), false));
    EXPECT_EQ(attempt.handler.calls, (std::vector<std::string>{"OnError"}));
    EXPECT_EQ(attempt.connection.GetError(), ETIMEDOUT);
    EXPECT_EQ(m_dns.TotalQueries(), 0);
}

// One resolution serves every connection to the name within its TTL, however they wait.
TEST_F(ResolverTest, OneAnswerServesManyConnectionsWithinItsTtl) {
    for (int i = 0; i < 5; ++i) {
        Attempt attempt;
        EXPECT_TRUE(attempt.connection.Open("svc.test", m_peer.port(), false));
        EXPECT_EQ(attempt.handler.calls, (std::vector<std::string>{"OnWrite"}));
    }
    {
        HeartbeatLoop loop;
        std::vector<std::unique_ptr<Attempt>> attempts;
        for (int i = 0; i < 5; ++i) {
            attempts.emplace_back(new Attempt());
            EXPECT_TRUE(attempts.back()->connection.Open("svc.test", m_peer.port(), false));
        }
        ASSERT_TRUE(loop.RunUntil([&] {
            return std::all_of(attempts.begin(), attempts.end(),
                               [](const auto& a) { return a->Finished(); });
        }));
        for (const auto& attempt : attempts)
            EXPECT_EQ(attempt->handler.calls, (std::vector<std::string>{"OnWrite"}));
    }
    EXPECT_EQ(m_dns.Queries("svc.test"), 1);
}

// Threads waiting for one name at once share one query; each connects.
TEST_F(ResolverTest, ThreadedWaitersShareOneQuery) {
    constexpr int kThreads = 4;
    std::atomic<int> connected(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            TCPConnection connection(false);
            if (connection.Open("late.test", m_peer.port(), false)) ++connected;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(connected.load(), kThreads);
    EXPECT_EQ(m_dns.Queries("late.test"), 1);
}

// The answer comes after the connection gave up and was destroyed: it is only remembered.
TEST_F(ResolverTest, LateAnswerAfterTheBoundIsHarmless) {
    // After the connection's bound (1 to 2 s), before c-ares' own time-out (5 s).
    m_dns.Answer("later.test", "127.0.0.1", 60, 2600);
    {
        HeartbeatLoop loop;
        std::unique_ptr<Attempt> attempt(new Attempt());
        EXPECT_TRUE(attempt->connection.Open("later.test", m_peer.port(), false));
        ASSERT_TRUE(loop.RunUntil([&] { return attempt->Finished(); }));
        EXPECT_EQ(attempt->handler.calls, (std::vector<std::string>{"OnError"}));
        attempt.reset();
        EXPECT_TRUE(loop.RunUntil([&] { return Known("later.test"); }));
    }
    // Blocking, the same: the late answer is read by the next one to wait.
    m_dns.Answer("later2.test", "127.0.0.1", 60, 2600);
    {
        Attempt attempt;
        EXPECT_FALSE(attempt.connection.Open("later2.test", m_peer.port(), false));
        EXPECT_EQ(attempt.handler.calls, (std::vector<std::string>{"OnError"}));
    }
    Attempt next;
    Orvex::Configuration::Instance().SetConfigParams(NetConfig(false, kPatientTimeoutSeconds));
    EXPECT_TRUE(next.connection.Open("later2.test", m_peer.port(), false));
}

TEST_F(ResolverTest, DottedAddressIsNeverResolved) {
    HeartbeatLoop loop;
    Attempt attempt;
    EXPECT_TRUE(attempt.connection.Open("127.0.0.1", m_peer.port(), false));
    ASSERT_TRUE(loop.RunUntil([&] { return attempt.Finished(); }));
    EXPECT_EQ(attempt.handler.calls, (std::vector<std::string>{"OnWrite"}));
    Attempt blocking(false);
    EXPECT_TRUE(blocking.connection.Open("127.0.0.1", m_peer.port(), false));
    EXPECT_EQ(m_dns.TotalQueries(), 0);
}

// Through the proxy, the service's name and then the proxy's are resolved on the loop; the
// proxy's failing is a failed connect.
TEST_F(ResolverTest, ProxyNameResolvesOnTheLoopToo) {
    ScriptedPeer proxy(ScriptedPeer::Script()
                           .ReadUntil("\r\n\r\n")
                           .Send("HTTP/1.1 200 Connection established\r\n\r\n")
                           .Pause(2000));
    m_dns.Answer("proxy.test", "127.0.0.1", 60, kLateMs);
    struct Case {
        const char* proxy;
        std::vector<std::string> calls;
        uint32_t failures;
    };
    for (const Case& c :
         {Case{"proxy.test", {"OnWrite"}, 0}, Case{"silent.test", {"OnError"}, 1}}) {
        SCOPED_TRACE(c.proxy);
        ProxySettings settings;
        settings.host = c.proxy;
        settings.port = proxy.port();
        UseProxy(settings, NetConfig(false, kShortTimeoutSeconds));
        TCPConnection::GetErrorCount(true);
        HeartbeatLoop loop;
        Attempt attempt;
        EXPECT_TRUE(attempt.connection.Open("late.test", 4242, false));
        ASSERT_TRUE(loop.RunUntil([&] { return attempt.Finished(); }));
        EXPECT_LT(loop.longest(), kMaxStallMs);
        EXPECT_EQ(attempt.handler.calls, c.calls);
        EXPECT_EQ(Failures(), c.failures);
    }
    EXPECT_EQ(proxy.Received(0).find("CONNECT late.test:4242 HTTP/1.1\r\n"), 0u);
}

// Closed while its name resolves: never called back, even when the answer comes.
TEST_F(ResolverTest, CloseCancelsThePendingResolution) {
    HeartbeatLoop loop;
    std::unique_ptr<Attempt> attempt(new Attempt());
    EXPECT_TRUE(attempt->connection.Open("late.test", m_peer.port(), false));
    EXPECT_TRUE(attempt->connection.IsResolving());
    attempt->connection.Close();
    EXPECT_FALSE(attempt->connection.IsResolving());
    ASSERT_TRUE(loop.RunUntil([&] { return Known("late.test"); }));
    EXPECT_TRUE(attempt->handler.calls.empty());
    EXPECT_FALSE(attempt->connection.IsOpen());
}

// Its handler taken away while the name resolves: the answer is kept, nothing connects on the
// loop, and the next use connects from the cache.
TEST_F(ResolverTest, AnswerForAConnectionNobodyDrivesOnlyKeepsTheAddress) {
    HeartbeatLoop loop;
    Attempt attempt;
    EXPECT_TRUE(attempt.connection.Open("late.test", m_peer.port(), false));
    attempt.connection.SetEventHandler(nullptr);
    ASSERT_TRUE(loop.RunUntil([&] { return Known("late.test"); }));
    ASSERT_TRUE(loop.RunUntil([&] { return !attempt.connection.IsResolving(); }));
    EXPECT_FALSE(attempt.connection.IsOpen());
    EXPECT_TRUE(attempt.handler.calls.empty());
    attempt.connection.SetEventHandler(&attempt.handler);
    EXPECT_TRUE(attempt.connection.WaitForWrite());
    ASSERT_TRUE(loop.RunUntil([&] { return attempt.Finished(); }));
    EXPECT_EQ(attempt.handler.calls, (std::vector<std::string>{"OnWrite"}));
    EXPECT_EQ(m_dns.Queries("late.test"), 1);
}

// The resolver's shut-down ends blocking waiters at once, and refuses new ones until resumed.
TEST_F(ResolverTest, StopEndsBlockingWaitersAtOnce) {
    Orvex::Configuration::Instance().SetConfigParams(NetConfig(false, 30));
    std::atomic<bool> done(false);
    bool resolved = true;
    std::thread waiter([&] {
        TCPConnection connection(false);
        resolved = connection.Open("silent.test", m_peer.port(), false);
        done = true;
    });
    while (m_dns.Queries("silent.test") == 0) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    Resolver::Instance().Stop();
    waiter.join();
    EXPECT_LT(MsSince(start), kMaxFailureMs) << "a 30 s resolution ended at once";
    EXPECT_FALSE(resolved);
    TCPConnection refused(false);
    EXPECT_FALSE(refused.Open("svc.test", m_peer.port(), false));
    Resolver::Instance().Resume();
    EXPECT_TRUE(refused.Open("svc.test", m_peer.port(), false));
}

}  // namespace
}  // namespace OrvexTest
