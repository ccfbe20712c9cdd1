/*
 * Starts the library for the fuzz targets and feeds it their input as a server's reply or as a
 * file. RunTask and ReceiveReply work in process, through a ReplyProtocol that hands back the
 * input; PiecePeer instead serves it over a loopback socket from a worker thread. StartLibrary
 * must come before UseDatabaseDirectory, which copies the settings filled in there. Each
 * PiecePeer::Serve lasts until Finish, which joins the worker.
 */
#include "fuzz/FuzzSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/Configuration.h"
#include "orvex/ConfigData.h"
#include "orvex/Frame.h"
#include "orvex/Log.h"

namespace OrvexFuzz {

namespace {

Orvex::ConfigData& Settings() {
    // Static, because SetConfigurationData is given its address and UseDatabaseDirectory reads it
    // again later.
    static Orvex::ConfigData data;
    return data;
}

}  // namespace

void StartLibrary() {
    static bool started = false;
    if (started) return;
    started = true;
    Orvex::ConfigData& data = Settings();
    data.LogLevel = 0;
    data.LogFile = "/dev/null";
    data.ThreadPoolSize = 0;
    data.CloudLookups = 1;
    data.EnableZadurOzezo = 0;
    data.EnableUrlDb = 0;
    data.UrlCacheSizeMBytes = 0;
    data.UrlRepCacheSizeMBytes = 0;
    data.IpRepCacheSize = 0;
    data.IpGeoCacheSize = 0;
    // With no file cache, a digest answered for one input is asked again for the next, so that
    // reply is parsed too.
    data.Md5CacheSizeMBytes = 0;
    data.AndroidCacheSizeMBytes = 0;
    data.IosCacheSizeMBytes = 0;
    data.PhishingCacheSizeMBytes = 0;
    data.OrvexServer = "127.0.0.1";
    data.SndTimeout = 1;
    data.RcvTimeout = 1;
    Orvex::SetConfigurationData(&data);
    if (!Orvex::Initialize()) {
        std::fprintf(stderr, "fuzz: the library did not start\n");
        std::abort();
    }
}

void UseDatabaseDirectory(const std::string& dir) {
    // Works on a copy, so each call starts from the StartLibrary values and not from the last
    // directory.
    Orvex::ConfigData data = Settings();
    data.LocalDatabaseDirectory = dir;
    data.IpFileMask = 0xffffffffu;
    Orvex::Configuration::Instance().SetConfigParams(data);
}

ReplyProtocol::ReplyProtocol(const uint8_t* data, size_t size, bool endOfStream)
    : OrvexProtocol(false), m_reply(data, data + size), m_endOfStream(endOfStream) {
    // Ends the reply as a text whatever the input holds; an empty input gives a reply of this one
    // byte.
    m_reply.push_back('\0');
}

int ReplyProtocol::Lookup(const char* path, const char* request, std::vector<char>& reply) {
    if (Send(path, request) != kResultOk) return kResultIoError;
    return Receive(reply);
}

int ReplyProtocol::Send(const char* path, const char* request) {
    return path && request ? kResultOk : kResultBadArguments;
}

int ReplyProtocol::Receive(std::vector<char>& reply) {
    // The end of the stream is reported once; the next Receive delivers the reply, so a caller
    // that tries again is answered.
    if (m_endOfStream) {
        m_endOfStream = false;
        return kResultEndOfStream;
    }
    reply = m_reply;
    return kResultOk;
}

// Three bytes 05 41 42 give options 5 and the two data bytes 41 42; an empty input gives options 0
// and size 0 without a byte being read.
Input::Input(const uint8_t* bytes, size_t length)
    : options(length > 0 ? bytes[0] : 0),
      data(length > 0 ? bytes + 1 : bytes),
      size(length > 0 ? length - 1 : 0) {}

void RunTask(Orvex::Task& task, const Input& input) {
    ReplyProtocol protocol(input.data, input.size, (input.options & 1) != 0);
    Orvex::Query::BlockingScope blocking;
    // A task that needs no network ends here, before it gets a protocol. Otherwise it is left
    // pointing at a local object and must not use it after RunTask returns.
    if (!task.DoLocal() || task.IsDone()) return;
    task.SetProtocol(&protocol);
    if (!task.DoNetwork()) task.OnError();
}

bool ReceiveReply(Orvex::Query& query, const Input& input) {
    ReplyProtocol protocol(input.data, input.size, false);
    Orvex::Query::BlockingScope blocking;
    query.SetProtocol(&protocol);
    return query.Receive();
}

TempFile::TempFile(const uint8_t* data, size_t size, const char* name) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/orvex-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    m_dir = pattern;
    m_path = m_dir + "/" + name;
    FILE* file = std::fopen(m_path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

// FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS removes a
// symbolic link itself instead of following it.
TempFile::~TempFile() {
    // Whatever the code under test left beside the input goes too.
    nftw(
        m_dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }, 8,
        FTW_DEPTH | FTW_PHYS);
}

// The state of one Serve run. The thread must be joined before this is deleted, since destroying a
// joinable std::thread ends the process.
struct PiecePeer::Worker {
    Worker() {
        if (pipe2(wake, O_CLOEXEC) != 0) std::abort();
    }
    ~Worker() {
        close(wake[0]);
        close(wake[1]);
    }
    std::thread thread;
    int wake[2];  // Finish writes a byte, so the accept loop ends without waiting out a poll
};

namespace {

// One connection: takes the request first, so the reply never races its own request, then
// sends the bytes in pieces and closes.
void ServeConnection(int fd, const std::vector<uint8_t>& bytes, uint8_t seed) {
    // Each receive waits at most 200000 microseconds, 0.2 s, so a silent client cannot hold the
    // worker for ever.
    timeval wait{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    // Pieces of 1 to 64 bytes as the seed says, or all at once for seed 0.
    const size_t piece = seed == 0 ? std::max<size_t>(bytes.size(), 1) : (seed % 64) + 1;
    char drain[4096];
    (void)recv(fd, drain, sizeof(drain), 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
        size_t now = std::min(piece, bytes.size() - sent);
        // Without MSG_NOSIGNAL a client that has already closed would end the process with
        // SIGPIPE; here send fails and the loop stops.
        ssize_t n = send(fd, bytes.data() + sent, now, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // The client sees the end of the reply first, then its remaining bytes are drained: closing
    // with unread data could reset the connection and lose reply bytes still under way.
    shutdown(fd, SHUT_WR);
    while (recv(fd, drain, sizeof(drain), 0) > 0) {
    }
    close(fd);
}

}  // namespace

PiecePeer::PiecePeer() : m_listener(-1), m_port(0), m_worker(nullptr) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in address is 0, so bind picks a free one and getsockname writes it back for
    // m_port.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fuzz: loopback peer");
        std::abort();
    }
    m_port = ntohs(address.sin_port);
}

PiecePeer::~PiecePeer() {
    // The worker polls the listener, so it has to be gone before the descriptor is closed.
    Finish();
    close(m_listener);
}

void PiecePeer::Serve(const uint8_t* data, size_t size, uint8_t seed) {
    Finish();
    std::vector<uint8_t> bytes(data, data + size);
    m_worker = new Worker;
    // The thread gets copies of these locals and of bytes, so it needs neither the caller's data
    // nor this object; worker stays valid until Finish has joined.
    Worker* worker = m_worker;
    int listener = m_listener;
    // Every connection until Finish gets the same bytes, so a client that sends again after a
    // lost connection is answered too instead of waiting for its time-out.
    m_worker->thread = std::thread([worker, listener, bytes, seed] {
        for (;;) {
            pollfd ready[2] = {{listener, POLLIN, 0}, {worker->wake[0], POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) continue;
            // Connections made before Finish are served first.
            if (ready[0].revents & POLLIN) {
                int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) ServeConnection(fd, bytes, seed);
                continue;
            }
            if (ready[1].revents & POLLIN) return;
        }
    });
}

void PiecePeer::Finish() {
    // Without a run there is nothing to end, so Serve and the destructor can call this at any
    // time.
    if (!m_worker) return;
    const char byte = 0;
    if (write(m_worker->wake[1], &byte, 1) != 1) std::abort();
    // The thread still reads the Worker's pipe until it returns, so the join comes before the
    // delete.
    m_worker->thread.join();
    delete m_worker;
    m_worker = nullptr;
}

}  // namespace OrvexFuzz
