// A request far larger than the socket buffers, sent under the poller to a service that reads it
// slowly but steadily: the bytes leaving count as progress, so the exchange's watch does not
// take the drain for a stall, however long it takes as a whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/OrvexStream.h"
#include "net/ProgressWatch.h"
#include "tests/net/NetFixture.h"

namespace {

// The request body: several times what loopback socket buffers hold.
constexpr size_t kRequestBytes = 16 * 1024 * 1024;
// The service takes this much at a time, then pauses: steady progress (the sender's buffer
// frees often), slow as a whole (longer than the 1 s the watch allows without progress).
constexpr size_t kChunkBytes = 64 * 1024;
constexpr int kPauseMs = 5;
const char kPath[] = "1.0/url";
const char kReply[] = "{\"status\":200,\"results\":[]}";

// Listens on loopback, reads one framed request in paced chunks, answers it and waits for the
// client to close.
class SlowReader {
  public:
    SlowReader() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listen, 1) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen: " << strerror(errno);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~SlowReader() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    uint16_t port() const { return m_port; }
    size_t received() const { return m_received.load(); }

  private:
    void Serve() {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const size_t expected =
            4 + 7 + 4 + (sizeof kPath - 1) + 2 + kRequestBytes;  // frame head, path, body
        std::vector<char> chunk(kChunkBytes);
        timeval wait{0, 100 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (!m_stop && m_received < expected) {
            ssize_t got = recv(fd, chunk.data(), std::min(chunk.size(), expected - m_received), 0);
            if (got == 0) break;
            if (got > 0) m_received += static_cast<size_t>(got);
            usleep(kPauseMs * 1000);
        }
        if (m_received == expected) {
            std::string frame(4, '\0');
            frame[3] = static_cast<char>(sizeof kReply - 1);
            frame += kReply;
            ssize_t sent = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            (void)sent;
            while (!m_stop && recv(fd, chunk.data(), chunk.size(), 0) != 0) {
            }
        }
        close(fd);
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_received{0};
    std::thread m_thread;
};

class SlowDrainTest : public OrvexTest::NetTest {};

TEST_F(SlowDrainTest, LargeRequestDrainingSlowlyIsProgressNotAStall) {
    UseShortTimeouts();  // the watch strikes after 1 s without progress
    SlowReader reader;
    Orvex::SelectPoll loop;
    Orvex::TCPConnection::SetPoll(&loop);
    bool stalled = false;
    struct Owner {
        bool* stalled;
        Orvex::SelectPoll* loop;
    } owner{&stalled, &loop};
    // No bound on the exchange as a whole: only a second without progress fails it.
    Orvex::ProgressWatch watch(
        [](void* arg) {
            Owner* o = static_cast<Owner*>(arg);
            *o->stalled = true;
            o->loop->Exit();
        },
        &owner);
    Orvex::OrvexStream protocol;
    const std::string request = "{\"blob\":\"" + std::string(kRequestBytes - 11, 'x') + "\"}";
    ASSERT_EQ(request.size(), kRequestBytes);
    OrvexTest::RecordingHandler handler;
    int received = -1;
    std::vector<char> reply;
    handler.onWrite = [&] {
        return protocol.Send(kPath, request.c_str()) == Orvex::OrvexProtocol::kResultOk &&
               protocol.WaitForRead();
    };
    handler.onRead = [&] {
        received = protocol.Receive(reply);
        loop.Exit();
        return received == 0;
    };
    handler.onError = [&] { loop.Exit(); };
    protocol.SetEventHandler(&handler);
    protocol.WatchProgress(&watch);
    watch.Start();
    ASSERT_TRUE(protocol.Open("127.0.0.1", reader.port(), true));
    ASSERT_TRUE(protocol.WaitForWrite());
    loop.EventLoop();
    watch.Stop();
    protocol.WatchProgress(nullptr);
    protocol.SetEventHandler(nullptr);
    Orvex::ProgressWatch::ReleaseTimer();
    Orvex::TCPConnection::SetPoll(nullptr);
    EXPECT_FALSE(stalled) << "taken for a stall after " << reader.received() << " bytes";
    EXPECT_EQ(received, 0);
    EXPECT_STREQ(reply.data(), kReply);
}

}  // namespace
