/*
 * Drives TCPConnection over loopback, first blocking and then under a poller, and checks what it
 * returns, logs, counts and reports to its handler. A scripted peer plays the other end, while a
 * recording handler notes each callback by name. In most poller tests no loop runs: the connection
 * registers its descriptor with a recorder, and the test fires the event by hand, which runs the
 * next step of the exchange. The poller pointer, the failure count and the connect() override's
 * two globals are shared by the whole process, so a test that sets them affects whatever runs
 * after it.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/NetAddr.h"
#include "net/TCPConnection.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/RecordingPoll.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/WaitFor.h"

using Orvex::NetAddr;
using Orvex::PollRead;
using Orvex::PollWrite;
using Orvex::TCPConnection;
using OrvexTest::CapturedLog;
using OrvexTest::kWaitMs;
using OrvexTest::RecordingHandler;
using OrvexTest::RecordingPoll;
using OrvexTest::ScriptedPeer;
using Script = OrvexTest::ScriptedPeer::Script;

// connect() as the library sees it. A test may make the first call report EINTR after really
// connecting, and the second report a chosen errno, to play an interrupted connect.
namespace {
// Zero lets connect() calls straight through. Any other value arms the override and is the errno
// its second call reports, after which the override stores zero here again.
std::atomic<int> g_interruptedConnectFollowUp(0);
// Counts calls made while the override is armed. It has to be zeroed before arming: with a count
// left from an earlier test, the first call would be treated as the second and the socket would
// not be connected at all.
std::atomic<int> g_connectCalls(0);
}  // namespace

// A definition in the executable comes before the C library's in symbol lookup, so the library's
// own calls land here. C linkage gives it the plain name that lookup needs.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
    using Real = int (*)(int, const struct sockaddr*, socklen_t);
    // RTLD_NEXT finds the next definition after this one, the real connect(). A plain lookup by
    // name would find this function again and recurse. The static is initialised once, even with
    // several threads.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    int followUp = g_interruptedConnectFollowUp.load();
    if (followUp == 0) return real(fd, address, length);
    if (g_connectCalls++ == 0) {
        // The real call is made before EINTR is reported, so the socket is truly connected and can
        // carry data once the caller accepts the outcome. A genuine failure is passed on as it is.
        int rc = real(fd, address, length);
        if (rc != 0) return rc;
        errno = EINTR;
        return -1;
    }
    // Disarmed before returning, so a later reconnect in the same test reaches the real connect().
    g_interruptedConnectFollowUp = 0;
    errno = followUp;
    return -1;
}

namespace {

class TCPConnectionTest : public OrvexTest::NetTest {
  protected:
    // A loopback port where nothing listens.
    static uint16_t ClosedPort() {
        // Port 0 makes the kernel choose a free port. Closing the listener then leaves a number
        // that was usable a moment ago and refuses connections now.
        OrvexTest::LoopbackListener listener;
        std::string error;
        EXPECT_TRUE(listener.Listen("127.0.0.1", 0, &error)) << error;
        uint16_t port = listener.port();
        listener.Close();
        return port;
    }
};

TEST_F(TCPConnectionTest, DeferredOpenStoresTheNameAndFailsAtFirstUse) {
    CapturedLog log;
    TCPConnection connection;
    RecordingHandler handler;
    connection.SetEventHandler(&handler);
    EXPECT_TRUE(connection.Open("no-such-host.invalid", 80, true));
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.GetHostName(), "no-such-host.invalid");
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_FALSE(log.Contains("Cannot resolve")) << "a deferred open asks no resolver";

    // The first use does what the deferred open put off: the name is resolved here, fails, and is
    // reported once through OnError besides the false result. The .invalid domain is reserved, so
    // no resolver should know the name.
    EXPECT_FALSE(connection.WaitForWrite());
    EXPECT_TRUE(log.Contains("Cannot resolve host no-such-host.invalid: "));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnError"}));
    EXPECT_EQ(Failures(), 0u) << "a failed resolution is not a connection failure";
}

TEST_F(TCPConnectionTest, DottedAddressNeedsNoResolver) {
    CapturedLog log;
    NetAddr address;
    // Resolve gets a numeric address by parsing, so the result must equal inet_addr's in network
    // byte order. Nothing is sent to the address, which lies in a range reserved for
    // documentation.
    ASSERT_TRUE(address.Resolve("192.0.2.7"));
    EXPECT_EQ(address.GetAddr(), inet_addr("192.0.2.7"));
    EXPECT_EQ(address.GetName(), "192.0.2.7");
    // A failure keeps what the address held.
    EXPECT_FALSE(address.Resolve("no-such-host.invalid"));
    EXPECT_EQ(address.GetName(), "192.0.2.7");
    EXPECT_EQ(address.GetAddr(), inet_addr("192.0.2.7"));
}

TEST_F(TCPConnectionTest, BlockingOpenReturnsTheHandlersOnWriteResult) {
    ScriptedPeer peer(Script().Expect("req").Send("rep").AcceptNext().ReadToEof());
    for (bool result : {true, false}) {
        TCPConnection connection;
        RecordingHandler handler;
        // Open runs this before it returns, so the handler may do a whole exchange inside it. In
        // the second round it sends nothing and returns false; the peer's second connection merely
        // reads to the end, so the silence is no script error.
        handler.onWrite = [&] {
            if (!result) return false;
            char reply[3];
            return connection.Write("req", 3) == 3 && connection.ReadN(reply, 3) == 3 &&
                   std::string(reply, 3) == "rep";
        };
        connection.SetEventHandler(&handler);
        EXPECT_EQ(connection.Open("127.0.0.1", peer.port(), false), result);
        EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite"}));
    }
    TCPConnection plain;
    EXPECT_TRUE(plain.Open("127.0.0.1", peer.port(), false)) << "without a handler: connected";
    EXPECT_TRUE(plain.IsOpen());
    // Host and port are not even looked at while the connection is open: the call succeeds with a
    // name and port that lead nowhere, and the old host name stays.
    EXPECT_TRUE(plain.Open("ignored", 1, false)) << "an open connection stays as it is";
    EXPECT_EQ(plain.GetHostName(), "127.0.0.1");
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST_F(TCPConnectionTest, RefusedConnectIsLoggedCountedAndReported) {
    CapturedLog log;
    uint16_t port = ClosedPort();
    TCPConnection connection;
    RecordingHandler handler;
    connection.SetEventHandler(&handler);
    EXPECT_FALSE(connection.Open("127.0.0.1", port, false));
    EXPECT_TRUE(log.Contains("Cannot connect to host 127.0.0.1: Connection refused"));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnError"}));
    EXPECT_EQ(Failures(), 1u);
    EXPECT_EQ(connection.GetError(), ECONNREFUSED);
    EXPECT_FALSE(connection.IsOpen());
    // The argument true reads the count and clears it, so the first call gives 1 and the one after
    // it 0. The order of the two lines matters.
    EXPECT_EQ(TCPConnection::GetErrorCount(true), 1u);
    EXPECT_EQ(TCPConnection::GetErrorCount(false), 0u);
}

TEST_F(TCPConnectionTest, PeerEndOfStreamThenWriteReconnects) {
    ScriptedPeer peer(Script().Expect("first").Close().AcceptNext().Expect("second"));
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    ASSERT_EQ(connection.Write("first", 5), 5);
    char byte;
    // Read closes the connection by itself when it meets the end of the stream. The host and port
    // stay stored, and the Write below needs them to connect again without another Open.
    EXPECT_EQ(connection.Read(&byte, 1), 0);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.GetHostName(), "127.0.0.1") << "closed but named";
    ASSERT_EQ(connection.Write("second", 6), 6);
    // Connections are numbered from 0 in the order the peer accepts them, so 1 is the one that
    // Write opened.
    ASSERT_TRUE(peer.WaitForReceived(1, 6, kWaitMs));
    EXPECT_EQ(peer.Received(1), "second");
    EXPECT_EQ(Failures(), 0u) << "an end of stream is not a failure";
}

TEST_F(TCPConnectionTest, WriteOnAClosedConnectionSendsItsBytesOnce) {
    // The handler's own request goes out once at open; the later Write reconnects without
    // running the handler again, so the second connection carries only the Write's bytes.
    ScriptedPeer peer(Script().Expect("request").Close().AcceptNext().Expect("again").ReadToEof());
    TCPConnection connection;
    RecordingHandler handler;
    handler.onWrite = [&] { return connection.Write("request", 7) == 7; };
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    char byte;
    EXPECT_EQ(connection.Read(&byte, 1), 0);
    ASSERT_EQ(connection.Write("again", 5), 5);
    // The peer's script reads to the end of the stream, so its run finishes only after this Close.
    // By then anything sent beyond "again", such as a repeated handler request, would show up in
    // what it received.
    connection.Close();
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_EQ(peer.Received(1), "again");
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite"}));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST_F(TCPConnectionTest, ReceiveTimeOutClosesTheConnection) {
    UseShortTimeouts();
    CapturedLog log;
    ScriptedPeer peer(Script().Expect("ask").Send("half").Pause(3000));
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    ASSERT_EQ(connection.Write("ask", 3), 3);
    char reply[8];
    // Eight bytes are asked for and four come, then the peer pauses for longer than the receive
    // time-out. ReadN reports -1, not the four bytes it has, so a partial reply cannot pass for a
    // whole one.
    EXPECT_EQ(connection.ReadN(reply, sizeof reply), -1);
    EXPECT_TRUE(log.Contains("Cannot receive from host 127.0.0.1: "));
    EXPECT_FALSE(connection.IsOpen()) << "half a reply unread: the stream cannot be reused";
    EXPECT_EQ(Failures(), 1u);
}

TEST_F(TCPConnectionTest, SendTimeOutMidRequestClosesTheConnection) {
    UseShortTimeouts();
    CapturedLog log;
    // The peer reads nothing, so the socket buffers fill and the send time-out strikes with
    // part of the buffer written.
    ScriptedPeer peer(Script().Pause(5000));
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    // 64 << 20 is 67,108,864 bytes, far more than the socket buffers take. Once part of a request
    // is out, a later one on the same stream would be read as its continuation, so the connection
    // has to close.
    std::vector<char> big(64u << 20, 'x');
    EXPECT_EQ(connection.Write(big.data(), big.size()), -1);
    EXPECT_TRUE(log.Contains("Cannot send to host 127.0.0.1: "));
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(Failures(), 1u);
}

struct InterruptedConnectCase {
    const char* name;
    int followUp;
};

class InterruptedConnectTest : public TCPConnectionTest,
                               public ::testing::WithParamInterface<InterruptedConnectCase> {};

// A connect() interrupted by a signal goes on in the kernel, and calling it again tells how far it
// is: EALREADY or EINPROGRESS for under way, EISCONN for done. None of them may be treated as a
// failure.
TEST_P(InterruptedConnectTest, CountsAsUnderWayOrDone) {
    CapturedLog log;
    ScriptedPeer peer(Script().Expect("hello"));
    g_connectCalls = 0;
    g_interruptedConnectFollowUp = GetParam().followUp;
    TCPConnection connection;
    EXPECT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    // Clears the override in case Open made fewer than two calls, so that no later connect is
    // disturbed.
    g_interruptedConnectFollowUp = 0;
    // One call was interrupted and one asked again. Calls after the second are not counted,
    // because the override has switched itself off by then.
    EXPECT_EQ(g_connectCalls.load(), 2);
    EXPECT_FALSE(log.Contains("Cannot connect"));
    ASSERT_EQ(connection.Write("hello", 5), 5);
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

INSTANTIATE_TEST_SUITE_P(AfterEintr, InterruptedConnectTest,
                         ::testing::Values(InterruptedConnectCase{"EALREADY", EALREADY},
                                           InterruptedConnectCase{"EINPROGRESS", EINPROGRESS},
                                           InterruptedConnectCase{"EISCONN", EISCONN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TCPConnectionTest, ConnectInterruptedWithAnotherErrorFails) {
    CapturedLog log;
    ScriptedPeer peer(Script().ReadToEof());
    g_connectCalls = 0;
    // The first call has really connected, yet the second call's errno decides: one that does not
    // mean under way or done fails the open, with that errno in the log line.
    g_interruptedConnectFollowUp = ENETUNREACH;
    TCPConnection connection;
    EXPECT_FALSE(connection.Open("127.0.0.1", peer.port(), false));
    g_interruptedConnectFollowUp = 0;
    EXPECT_TRUE(log.Contains("Cannot connect to host 127.0.0.1: Network is unreachable"));
    EXPECT_EQ(Failures(), 1u);
}

TEST_F(TCPConnectionTest, ReadLineKeepsTheLineEnd) {
    ScriptedPeer peer(Script().Send("one\r\ntwo").Close());
    TCPConnection connection;
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    char line[64];
    EXPECT_EQ(connection.ReadLine(line, sizeof line), 5);
    EXPECT_STREQ(line, "one\r\n");
    char small[3];
    // A buffer of 3 has room for two characters and the terminating zero, so "two" is cut to "tw".
    // The rest is not lost: the next call continues with "o".
    EXPECT_EQ(connection.ReadLine(small, sizeof small), 2) << "cut at size - 1";
    EXPECT_STREQ(small, "tw");
    // A last line without a line end returns 0, although its text is in the buffer. A caller that
    // wants such a line has to look at the buffer and not just at the result.
    EXPECT_EQ(connection.ReadLine(line, sizeof line), 0) << "end of stream";
    EXPECT_STREQ(line, "o");
}

// Poller mode, with calls recorded and fired by the test.
class PolledConnectionTest : public TCPConnectionTest {
  protected:
    void SetUp() override {
        TCPConnectionTest::SetUp();
        // SetPoll is static, so each connection made from here on sees this poller.
        TCPConnection::SetPoll(&poll);
    }
    // Connections hold no poller of their own, so this must outlive them. Those local to a test
    // body are gone before the fixture's members are destroyed.
    RecordingPoll poll;
};

// Follows a whole exchange by hand: Open registers for writable, the first event finishes the
// connect and runs OnWrite, which sends and registers for readable, and the second event runs
// OnRead.
TEST_F(PolledConnectionTest, ExchangeFollowsTheRegistrations) {
    ScriptedPeer peer(Script().Expect("req").Send("rep").ReadToEof());
    TCPConnection connection;
    RecordingHandler handler;
    std::string reply;
    handler.onWrite = [&] { return connection.Write("req", 3) == 3 && connection.WaitForRead(); };
    handler.onRead = [&] {
        char bytes[3];
        if (connection.ReadN(bytes, 3) != 3) return false;
        reply.assign(bytes, 3);
        return true;
    };
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    EXPECT_TRUE(handler.calls.empty()) << "the connect finishes in OnConnect";
    int fd = poll.OnlyMonitored(PollWrite);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    int noDelay = 0;
    // The time-out matters under a poller too: the socket is blocking again after the connect, so
    // a handler's ReadN may have to wait inside recv() for the rest of a reply.
    timeval receiveTimeout{};
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    size = sizeof receiveTimeout;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, &size), 0);
    EXPECT_EQ(receiveTimeout.tv_sec, OrvexTest::kPatientTimeoutSeconds);
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "blocking again once connected";
    ASSERT_TRUE(peer.WaitForReceived(0, 3, kWaitMs));
    ASSERT_TRUE(poll.Fire(fd, PollRead));
    EXPECT_EQ(reply, "rep");
    // Close removes only registrations the connection still holds: here none.
    connection.Close();
    // Here 1 is the wait for writable and 2 the wait for readable. Each registration serves one
    // event and is removed before the handler runs; otherwise OnWrite's new Monitor would come
    // ahead of the first Remove.
    EXPECT_EQ(poll.CallsWithoutNumbers(fd),
              (std::vector<std::string>{"Monitor(fd,1)", "Remove(fd,1)", "Monitor(fd,2)",
                                        "Remove(fd,2)"}));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite", "OnRead"}));
    EXPECT_EQ(poll.MonitoredCount(), 0u);
}

TEST_F(PolledConnectionTest, WriteOnAClosedConnectionConnectsWithoutThePoller) {
    ScriptedPeer peer(Script().Expect("request").Close().AcceptNext().Expect("again"));
    TCPConnection connection;
    RecordingHandler handler;
    handler.onWrite = [&] { return connection.Write("request", 7) == 7; };
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    int fd = poll.OnlyMonitored(PollWrite);
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    char byte;
    EXPECT_EQ(connection.Read(&byte, 1), 0);
    // Forgets the registrations of the first connect, so the check below sees just what the Write
    // itself does.
    poll.ClearCalls();
    // The caller is inside its own exchange: the bytes go out now, on a connection made for them.
    ASSERT_EQ(connection.Write("again", 5), 5);
    EXPECT_TRUE(poll.Calls().empty());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite"}));
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_EQ(peer.Received(1), "again");
}

TEST_F(PolledConnectionTest, CloseWhileConnectingLeavesNoRegistration) {
    ScriptedPeer peer(Script().ReadToEof());
    TCPConnection connection;
    RecordingHandler handler;
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    EXPECT_EQ(poll.MonitoredCount(), 1u);
    // A close by the owner is not a failure: the pending registration goes, and neither OnWrite
    // nor OnError is called.
    connection.Close();
    EXPECT_EQ(poll.MonitoredCount(), 0u);
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(PolledConnectionTest, WithoutHandlerTheConnectionWorksBlocking) {
    ScriptedPeer peer(Script().Expect("x"));
    TCPConnection connection;
    // With no handler there is nobody to tell about a later event, so Open ignores the poller and
    // connects before it returns.
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    EXPECT_TRUE(poll.Calls().empty());
    EXPECT_EQ(connection.Write("x", 1), 1);
}

TEST_F(PolledConnectionTest, RefusedConnectReachesOnError) {
    CapturedLog log;
    uint16_t port = ClosedPort();
    TCPConnection connection;
    RecordingHandler handler;
    connection.SetEventHandler(&handler);
    // Loopback may refuse at once or report it when the socket turns writable.
    bool started = connection.Open("127.0.0.1", port, false);
    if (started) {
        int fd = poll.OnlyMonitored(PollWrite);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < kWaitMs && handler.calls.empty(); ++i) {
            // An event fired before the refusal is known must leave the registration in place for
            // the next round. Fire may find nothing registered only once OnError has been called.
            ASSERT_TRUE(poll.Fire(fd, PollWrite) || !handler.calls.empty());
            if (handler.calls.empty()) usleep(1000);
        }
        EXPECT_TRUE(log.Contains("Cannot connect to server 127.0.0.1: Connection refused"));
    } else {
        EXPECT_TRUE(log.Contains("Cannot connect to host 127.0.0.1: Connection refused"));
    }
    // Both ways lead to the same totals: one OnError, one failure counted and no registration
    // left.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnError"}));
    EXPECT_EQ(Failures(), 1u);
    EXPECT_EQ(poll.MonitoredCount(), 0u);
}

TEST_F(PolledConnectionTest, ReceiveTimeOutClosesTheConnectionToo) {
    UseShortTimeouts();
    CapturedLog log;
    ScriptedPeer peer(Script().Expect("ask").Send("ha").Pause(3000));
    TCPConnection connection;
    RecordingHandler handler;
    ssize_t got = 0;
    handler.onWrite = [&] { return connection.Write("ask", 3) == 3 && connection.WaitForRead(); };
    handler.onRead = [&] {
        char reply[8];
        got = connection.ReadN(reply, sizeof reply);
        return got == 8;
    };
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    int fd = poll.OnlyMonitored(PollWrite);
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    ASSERT_TRUE(peer.WaitForReceived(0, 3, kWaitMs));
    ASSERT_TRUE(poll.Fire(fd, PollRead));
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(log.Contains("Cannot receive from host 127.0.0.1: "));
    EXPECT_FALSE(connection.IsOpen()) << "a reply cut by the time-out cannot be resumed";
    // A receive time-out gives the same errno as a non-blocking read without data. It must not
    // look like "try again", or the caller would wait on a connection that is already closed.
    EXPECT_FALSE(connection.WouldBlock());
    EXPECT_EQ(poll.MonitoredCount(), 0u);
}

TEST_F(PolledConnectionTest, NonBlockingReadWithoutDataWaitsQuietly) {
    CapturedLog log;
    ScriptedPeer peer(Script().Expect("go").Pause(300).Send("late").ReadToEof());
    TCPConnection connection;
    RecordingHandler handler;
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    int fd = poll.OnlyMonitored(PollWrite);
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    ASSERT_EQ(connection.Write("go", 2), 2);
    // The connect left the socket blocking, so the test has to switch it; otherwise the Read would
    // sit through the peer's 300 ms pause and return data.
    ASSERT_TRUE(connection.SetNonBlocking());
    char bytes[4];
    EXPECT_EQ(connection.Read(bytes, sizeof bytes), -1);
    EXPECT_TRUE(connection.WouldBlock());
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_FALSE(log.Contains("Cannot receive"));
    EXPECT_EQ(Failures(), 0u);
}

// Inside a poller callback (a lookup chained from another's completion) the request goes out
// at once, without waiting a loop pass for writable; what the socket does not take is kept and
// finished by the loop before the reply is waited for.
TEST_F(PolledConnectionTest, ASendFromALoopCallbackGoesOutAtOnceAndTheLoopFinishesIt) {
    // More than loopback's socket buffers hold while the peer is not reading yet.
    const std::string request(16 * 1024 * 1024, 'q');
    ScriptedPeer peer(Script().Pause(300).Expect(request).Send("ok").ReadToEof());
    TCPConnection connection;
    RecordingHandler handler;
    std::string reply;
    // The first OnWrite belongs to the connect and just makes the socket non-blocking. The handler
    // is replaced below, once the connection is idle, by one that sends the request.
    handler.onWrite = [&] { return connection.SetNonBlocking(); };
    handler.onRead = [&] {
        char bytes[2];
        const ssize_t got = connection.Read(bytes, sizeof bytes);
        // Fired before the reply came: wait for it again, as the library's readers do.
        if (got < 0 && connection.WouldBlock()) return connection.WaitForRead();
        if (got > 0) reply.append(bytes, static_cast<size_t>(got));
        return got > 0;
    };
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    const int fd = poll.OnlyMonitored(PollWrite);
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    ASSERT_EQ(handler.calls, std::vector<std::string>{"OnWrite"});

    handler.onWrite = [&] {
        // Write reports the full size although the socket takes just a part: what is left counts
        // as accepted and is kept by the connection. WaitForRead may therefore be called at once
        // and takes effect after the rest is out.
        return connection.Write(request.data(), request.size()) ==
                   static_cast<ssize_t>(request.size()) &&
               connection.WaitForRead();
    };
    {
        // The scope stands for being inside a poller callback while it lives. It ends with the
        // block, before the test starts playing the loop.
        TCPConnection::LoopCallScope onLoop;
        ASSERT_TRUE(connection.WaitForWrite());
    }
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite", "OnWrite"}))
        << "sent at once, not after a pass of the loop";
    // Which one depends on how much the socket took: writable while bytes are left over, readable
    // if the whole request went out.
    EXPECT_TRUE(poll.IsMonitored(fd, PollWrite) || poll.IsMonitored(fd, PollRead));
    // The loop: writable events until the whole request is out and the reply is waited for.
    ASSERT_TRUE(OrvexTest::WaitFor([&] {
        if (poll.IsMonitored(fd, PollWrite)) poll.Fire(fd, PollWrite);
        return poll.IsMonitored(fd, PollRead);
    }));
    EXPECT_FALSE(connection.HasPendingOutput());
    ASSERT_TRUE(peer.WaitForReceived(0, request.size(), kWaitMs));
    EXPECT_EQ(peer.Received(0), request);
    // Firing may come before the reply, in which case OnRead registers again and the next round
    // retries. A closed connection ends the wait early, as no reply can follow.
    ASSERT_TRUE(OrvexTest::WaitFor([&] {
        poll.Fire(fd, PollRead);
        return reply.size() >= 2 || !connection.IsOpen();
    }));
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(Failures(), 0u);
}

// Outside a poller callback the caller's thread does not write: the loop sends once writable.
TEST_F(PolledConnectionTest, ASendFromOutsideTheLoopWaitsForWritable) {
    ScriptedPeer peer(Script().Expect("req").Send("rep").ReadToEof());
    TCPConnection connection;
    RecordingHandler handler;
    handler.onWrite = [&] { return connection.SetNonBlocking(); };
    connection.SetEventHandler(&handler);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    const int fd = poll.OnlyMonitored(PollWrite);
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    handler.onWrite = [&] { return connection.Write("req", 3) == 3 && connection.WaitForRead(); };
    // True means that the wait is registered, not that anything was sent: OnWrite has still run
    // just once, for the connect, and runs again when the event is fired.
    ASSERT_TRUE(connection.WaitForWrite());
    EXPECT_EQ(handler.calls, std::vector<std::string>{"OnWrite"});
    EXPECT_TRUE(poll.IsMonitored(fd, PollWrite));
    ASSERT_TRUE(poll.Fire(fd, PollWrite));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite", "OnWrite"}));
    EXPECT_TRUE(peer.WaitForReceived(0, 3, kWaitMs));
}

// Poller mode driven by the real loop, with the recorder in between.
TEST_F(TCPConnectionTest, SelectPollDrivesAnExchange) {
    ScriptedPeer peer(Script().Expect("ping").Send("pong").ReadToEof());
    Orvex::SelectPoll loop;
    // The recorder passes the calls on to the real loop, so the events are genuine and the
    // registrations can still be counted at the end.
    RecordingPoll poll(&loop);
    TCPConnection::SetPoll(&poll);
    TCPConnection connection;
    RecordingHandler handler;
    std::string reply;
    handler.onWrite = [&] { return connection.Write("ping", 4) == 4 && connection.WaitForRead(); };
    handler.onRead = [&] {
        char bytes[4];
        if (connection.ReadN(bytes, 4) == 4) reply.assign(bytes, 4);
        loop.Exit();
        return true;
    };
    handler.onError = [&] { loop.Exit(); };
    connection.SetEventHandler(&handler);
    // Ends the loop if an expected event does not come, so the test fails on the checks below
    // instead of hanging.
    int guard = loop.CreateTimer(
        kWaitMs, [](void* arg, int) { static_cast<Orvex::SelectPoll*>(arg)->Exit(); }, &loop, true);
    ASSERT_TRUE(connection.Open("127.0.0.1", peer.port(), false));
    loop.EventLoop();
    loop.DestroyTimer(guard);
    EXPECT_EQ(reply, "pong");
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnWrite", "OnRead"}));
    connection.Close();
    EXPECT_EQ(poll.MonitoredCount(), 0u);
    // The loop and the recorder are locals, and the static pointer would outlive them into the
    // next test.
    TCPConnection::SetPoll(nullptr);
}

}  // namespace

namespace {

// Holds every descriptor below FD_SETSIZE, so the next socket gets one that select() cannot
// watch. Skips the test when the process may not open that many.
class LowDescriptorsTaken {
  public:
    LowDescriptorsTaken() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // The 64 on top leave numbers free for the sockets opened after the low ones are used up.
        // With an FD_SETSIZE of 1024 the limit needed is 1088.
        constexpr rlim_t kNeeded = FD_SETSIZE + 64;
        // A process may raise its soft limit up to the hard one without privileges. If the hard
        // limit is too low, nothing is changed and the loop below decides.
        if (limit.rlim_cur < kNeeded && limit.rlim_max >= kNeeded) {
            m_saved = limit;
            m_restore = true;
            limit.rlim_cur = kNeeded;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            // Leaves m_ready false. The descriptors opened so far are in m_fds, so the destructor
            // still closes them.
            if (fd < 0) return;
            m_fds.push_back(fd);
            // open() returns the lowest free number. Once it gives FD_SETSIZE - 1, say 1023,
            // everything from 0 up is in use and the next socket gets 1024, the first that an
            // fd_set cannot hold.
            if (fd >= FD_SETSIZE - 1) break;
        }
        m_ready = true;
    }
    ~LowDescriptorsTaken() {
        for (int fd : m_fds) close(fd);
        if (m_restore) setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    bool ready() const { return m_ready; }

  private:
    std::vector<int> m_fds;
    rlimit m_saved{};
    bool m_restore = false;
    bool m_ready = false;
};

}  // namespace

// SelectPoll cannot watch such a descriptor: the connection fails with a connect error instead
// of waiting for ever on a registration the poller dropped.
TEST_F(TCPConnectionTest, DescriptorBeyondSelectFailsTheConnection) {
    CapturedLog log;
    ScriptedPeer peer(Script().ReadToEof());
    Orvex::SelectPoll poll;
    TCPConnection::SetPoll(&poll);
    {
        SCOPED_TRACE("connect under the poller");
        TCPConnection connection;
        RecordingHandler handler;
        connection.SetEventHandler(&handler);
        // Taken after the peer and the poller exist, so they keep low numbers, and before Open, so
        // the connection's socket gets a high one.
        LowDescriptorsTaken taken;
        if (!taken.ready()) GTEST_SKIP() << "cannot open FD_SETSIZE descriptors";
        EXPECT_FALSE(connection.Open("127.0.0.1", peer.port(), false));
        EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnError"}));
        EXPECT_FALSE(connection.IsOpen());
        EXPECT_TRUE(log.Contains("beyond what the poller watches"));
    }
    {
        SCOPED_TRACE("wait for a reply on a connection made blocking");
        TCPConnection connection;
        RecordingHandler handler;
        connection.SetEventHandler(&handler);
        // The deferred open makes no socket yet. Write then connects without the poller and works
        // with the high descriptor; the failure comes at WaitForRead, the first call that needs
        // the poller to watch it.
        connection.Open("127.0.0.1", peer.port(), true);
        LowDescriptorsTaken taken;
        ASSERT_TRUE(taken.ready());
        ASSERT_EQ(connection.Write("x", 1), 1);
        EXPECT_FALSE(connection.WaitForRead());
        EXPECT_EQ(handler.calls, (std::vector<std::string>{"OnError"}));
        EXPECT_FALSE(connection.IsOpen());
    }
    // One failure from each block: the connect that could not be watched and the wait that could
    // not be registered.
    EXPECT_EQ(Failures(), 2u);
    TCPConnection::SetPoll(nullptr);
}
