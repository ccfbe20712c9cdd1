#include "net/Resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "net/TCPConnection.h"
#include "orvex/Log.h"
#include "orvex/Poll.h"

namespace Orvex {

namespace {

// While a query is pending under the poller, c-ares' time-outs are looked at this often.
constexpr int kTickMs = 100;
// A blocking driver looks again at least this often, whatever c-ares' next time-out.
constexpr int64_t kMaxDriveWaitMs = 1000;
constexpr const char* kResolvConf = "/etc/resolv.conf";
// Names are few (the service, the proxy, download hosts): beyond this many the answer due to
// expire first makes room.
constexpr size_t kMaxCached = 64;

int64_t NowMs() {
    return TCPConnection::NowMs();
}

bool Dotted(const std::string& name, uint32_t* addr) {
    in_addr dotted;
    if (inet_pton(AF_INET, name.c_str(), &dotted) != 1) return false;
    *addr = dotted.s_addr;
    return true;
}

struct Channel;

// One name being resolved on one channel. The channel's map holds it until c-ares calls back,
// which it does exactly once (with ARES_EDESTRUCTION when the channel goes).
struct Query {
    Query(const std::string& n, Channel* c) : name(n), channel(c) {}
    std::string name;
    Channel* channel;
    bool done = false;
    bool ok = false;
    uint32_t addr = 0;
    std::vector<ResolveWaiter*> waiters;  // the poller's; blocking waiters hold the query
};

struct Channel {
    ares_channel channel = nullptr;
    std::string stamp;  // of the settings it was made with
    std::map<std::string, std::shared_ptr<Query>> queries;
};

struct Answer {
    uint32_t addr;
    int64_t expiresMs;
};

}  // namespace

struct Resolver::State {
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    // While channels are torn down: the poller's waiters of ending queries are not called.
    bool dropping = false;
    std::map<std::string, Answer> cache;

    Channel blocking;  // driven by the threads waiting in Wait, one at a time
    bool driving = false;
    int wakeFd = -1;  // wakes the driving thread: a new query, or the shut-down

    Channel polled;  // driven by the poller's callbacks
    iPoll* poll = nullptr;
    uint64_t pollGeneration = 0;
    std::map<int, int> registered;  // descriptor -> PollRead | PollWrite
    int timer = 0;
    // Answered waiters not yet called, in order.
    std::deque<std::pair<ResolveWaiter*, std::shared_ptr<Query>>> ready;

    std::string testServers;
    int testTimeoutMs = 0;
    int testTries = 0;
};

namespace {

using State = Resolver::State;

// The poller the registrations were made on is still the one set.
bool PollCurrent(const State& s) {
    return s.poll != nullptr && s.pollGeneration == TCPConnection::PollGeneration();
}

void Remember(State& s, const std::string& name, uint32_t addr, int ttlSeconds) {
    const int64_t now = NowMs();
    int64_t ttlMs = std::min<int64_t>(
        std::max<int64_t>(int64_t(ttlSeconds) * 1000, Resolver::kMinTtlMs), Resolver::kMaxTtlMs);
    for (auto it = s.cache.begin(); it != s.cache.end();) {
        if (it->second.expiresMs <= now)
            it = s.cache.erase(it);
        else
            ++it;
    }
    if (s.cache.size() >= kMaxCached && s.cache.find(name) == s.cache.end()) {
        auto first = std::min_element(
            s.cache.begin(), s.cache.end(),
            [](const auto& a, const auto& b) { return a.second.expiresMs < b.second.expiresMs; });
        s.cache.erase(first);
    }
    s.cache[name] = Answer{addr, now + ttlMs};
}

// The one resolver's state, for c-ares' answers.
State* g_state = nullptr;

// c-ares' answer; always called with the state's lock held (every c-ares call is made under it).
void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    Query* query = static_cast<Query*>(arg);
    State& s = *g_state;
    uint32_t addr = 0;
    int ttl = 0;
    bool ok = false;
    if (status == ARES_SUCCESS && result) {
        for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
            if (node->ai_family != AF_INET || !node->ai_addr) continue;
            addr = reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr.s_addr;
            ttl = node->ai_ttl;
            ok = true;
            break;
        }
        if (!ok) status = ARES_ENODATA;
    }
    if (result) ares_freeaddrinfo(result);
    std::shared_ptr<Query> keep;
    auto found = query->channel->queries.find(query->name);
    if (found != query->channel->queries.end() && found->second.get() == query) {
        keep = found->second;
        query->channel->queries.erase(found);
    }
    query->done = true;
    query->ok = ok;
    query->addr = addr;
    if (ok) {
        Remember(s, query->name, addr, ttl);
    } else if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) {
        Log(1, "Cannot resolve host %s: resolution cancelled", query->name.c_str());
    } else if (status == ARES_ETIMEOUT) {
        Log(1, "Cannot resolve host %s: not resolved in time (%s)", query->name.c_str(),
            ares_strerror(status));
    } else {
        Log(1, "Cannot resolve host %s: %s", query->name.c_str(), ares_strerror(status));
    }
    if (!s.dropping && keep) {
        for (ResolveWaiter* waiter : query->waiters) s.ready.emplace_back(waiter, keep);
    }
    query->waiters.clear();
    s.changed.notify_all();
}

void ReadableCallback(void* arg, int fd);
void WritableCallback(void* arg, int fd);

// c-ares opens, watches and closes the poller channel's sockets through this; under the lock.
void SocketState(void* data, ares_socket_t fd, int readable, int writable) {
    State& s = *static_cast<State*>(data);
    int had = 0;
    auto found = s.registered.find(fd);
    if (found != s.registered.end()) had = found->second;
    int want = (readable ? PollRead : 0) | (writable ? PollWrite : 0);
    if (PollCurrent(s)) {
        for (int event : {PollRead, PollWrite}) {
            if ((want & event) && !(had & event))
                s.poll->Monitor(fd, event,
                                event == PollRead ? &ReadableCallback : &WritableCallback, &s);
            if (!(want & event) && (had & event)) s.poll->Remove(fd, event);
        }
    }
    if (want == 0)
        s.registered.erase(fd);
    else
        s.registered[fd] = want;
}

// What identifies one version of the system's resolver settings.
std::string SettingsStamp() {
    struct stat info;
    if (stat(kResolvConf, &info) != 0) return std::string();
    char stamp[96];
    snprintf(stamp, sizeof stamp, "%llu:%lld:%lld.%09ld",
             static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
             static_cast<long long>(info.st_mtim.tv_sec), static_cast<long>(info.st_mtim.tv_nsec));
    return stamp;
}

// A channel made, or made again once the system's settings changed (a new DHCP lease): c-ares
// reads them only when a channel is made. Queries under way finish on the channel they began on.
bool MakeChannel(State& s, Channel& channel, bool polled) {
    const std::string stamp = s.testServers.empty() ? SettingsStamp() : std::string();
    if (channel.channel && channel.stamp != stamp && channel.queries.empty()) {
        ares_destroy(channel.channel);
        channel.channel = nullptr;
    }
    if (channel.channel) return true;
    channel.stamp = stamp;
    ares_options options;
    memset(&options, 0, sizeof options);
    int mask = 0;
    if (polled) {
        options.sock_state_cb = &SocketState;
        options.sock_state_cb_data = &s;
        mask |= ARES_OPT_SOCK_STATE_CB;
    }
    if (!s.testServers.empty()) {
        options.timeout = s.testTimeoutMs;
        options.tries = s.testTries;
        options.domains = nullptr;
        options.ndomains = 0;
        mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS;
    }
    int rc = ares_init_options(&channel.channel, &options, mask);
    if (rc == ARES_SUCCESS && !s.testServers.empty())
        rc = ares_set_servers_ports_csv(channel.channel, s.testServers.c_str());
    if (rc != ARES_SUCCESS) {
        Log(1, "Cannot start the name resolver: %s", ares_strerror(rc));
        if (channel.channel) ares_destroy(channel.channel);
        channel.channel = nullptr;
        return false;
    }
    return true;
}

void StartQuery(Channel& channel, const std::shared_ptr<Query>& query) {
    ares_addrinfo_hints hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    channel.queries[query->name] = query;
    ares_getaddrinfo(channel.channel, query->name.c_str(), nullptr, &hints, &OnAnswer, query.get());
}

void DestroyTimer(State& s) {
    if (s.timer != 0 && PollCurrent(s)) s.poll->DestroyTimer(s.timer);
    s.timer = 0;
}

// Ends every query of both channels; blocking waiters see them fail, the poller's are dropped.
// REQUIRES: the lock is held by lock.
void EndAll(State& s, std::unique_lock<std::mutex>& lock) {
    if (s.wakeFd != -1) {
        uint64_t one = 1;
        ssize_t written = write(s.wakeFd, &one, sizeof one);
        (void)written;
    }
    s.changed.wait(lock, [&s] { return !s.driving; });
    s.dropping = true;
    for (Channel* channel : {&s.blocking, &s.polled}) {
        if (!channel->channel) continue;
        ares_destroy(channel->channel);
        channel->channel = nullptr;
        channel->queries.clear();
    }
    if (PollCurrent(s)) {
        for (const auto& registration : s.registered) {
            if (registration.second & PollRead) s.poll->Remove(registration.first, PollRead);
            if (registration.second & PollWrite) s.poll->Remove(registration.first, PollWrite);
        }
    }
    s.registered.clear();
    DestroyTimer(s);
    s.ready.clear();
    s.dropping = false;
    s.changed.notify_all();
}

// Calls the answered waiters, one at a time, without the lock.
void Dispatch(State& s) {
    for (;;) {
        std::pair<ResolveWaiter*, std::shared_ptr<Query>> next;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.ready.empty()) return;
            next = std::move(s.ready.front());
            s.ready.pop_front();
        }
        next.first->OnResolved(next.second->ok, next.second->addr);
    }
}

void ProcessPolled(State& s, int readFd, int writeFd) {
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.polled.channel || !PollCurrent(s)) return;
        ares_process_fd(s.polled.channel, readFd, writeFd);
        if (s.polled.queries.empty()) DestroyTimer(s);
    }
    Dispatch(s);
}

void ReadableCallback(void* arg, int fd) {
    ProcessPolled(*static_cast<State*>(arg), fd, ARES_SOCKET_BAD);
}

void WritableCallback(void* arg, int fd) {
    ProcessPolled(*static_cast<State*>(arg), ARES_SOCKET_BAD, fd);
}

void TickCallback(void* arg, int /*id*/) {
    ProcessPolled(*static_cast<State*>(arg), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

// One turn of a blocking waiter driving the blocking channel: waits for its sockets (or the next
// time-out, or until endMs) without the lock, then lets c-ares read and time out.
void Drive(State& s, std::unique_lock<std::mutex>& lock, int64_t endMs) {
    s.driving = true;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(s.blocking.channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
        if (events) fds.push_back(pollfd{sockets[i], events, 0});
    }
    fds.push_back(pollfd{s.wakeFd, POLLIN, 0});
    int64_t waitMs = kMaxDriveWaitMs;
    timeval next;
    if (ares_timeout(s.blocking.channel, nullptr, &next))
        waitMs = std::min<int64_t>(waitMs, int64_t(next.tv_sec) * 1000 + next.tv_usec / 1000 + 1);
    if (endMs != 0) waitMs = std::min<int64_t>(waitMs, std::max<int64_t>(endMs - NowMs(), 0));
    lock.unlock();
    int rc = poll(fds.data(), fds.size(), static_cast<int>(waitMs));
    lock.lock();
    if (rc > 0 && fds.back().revents) {
        uint64_t count;
        ssize_t got = read(s.wakeFd, &count, sizeof count);
        (void)got;
    }
    if (s.blocking.channel && !s.stopped) {
        for (size_t i = 0; rc > 0 && i + 1 < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            bool writable = fds[i].revents & (POLLOUT | POLLERR | POLLHUP);
            ares_process_fd(s.blocking.channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                            writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
        ares_process_fd(s.blocking.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    s.driving = false;
    s.changed.notify_all();
}

}  // namespace

Resolver& Resolver::Instance() {
    // Never destroyed: connections closing in static destructors still cancel through it.
    static Resolver* resolver = new Resolver();
    return *resolver;
}

Resolver::Resolver() : m_state(new State()) {
    ares_library_init(ARES_LIB_INIT_ALL);
    m_state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_state = m_state;
}

Resolver::~Resolver() {}

bool Resolver::Known(const std::string& name, uint32_t* addr) {
    if (Dotted(name, addr)) return true;
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.cache.find(name);
    if (found == s.cache.end()) return false;
    if (found->second.expiresMs <= NowMs()) {
        s.cache.erase(found);
        return false;
    }
    *addr = found->second.addr;
    return true;
}

Resolver::Result Resolver::Submit(const std::string& name, ResolveWaiter* waiter, uint32_t* addr) {
    if (Known(name, addr)) return Result::Resolved;
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.lock);
    iPoll* poll = TCPConnection::GetPoll();
    if (s.stopped || !poll) {
        Log(1, "Cannot resolve host %s: the library is stopping", name.c_str());
        return Result::Failed;
    }
    if (s.poll != poll || s.pollGeneration != TCPConnection::PollGeneration()) {
        // Another poller: the registrations on the old one are gone with it.
        if (s.polled.channel) {
            s.poll = nullptr;
            s.registered.clear();
            s.timer = 0;
            ares_destroy(s.polled.channel);
            s.polled.channel = nullptr;
            s.polled.queries.clear();
        }
        s.poll = poll;
        s.pollGeneration = TCPConnection::PollGeneration();
    }
    if (!MakeChannel(s, s.polled, true)) return Result::Failed;
    auto found = s.polled.queries.find(name);
    if (found != s.polled.queries.end()) {
        found->second->waiters.push_back(waiter);
        return Result::Pending;
    }
    std::shared_ptr<Query> query = std::make_shared<Query>(name, &s.polled);
    query->waiters.push_back(waiter);
    StartQuery(s.polled, query);
    if (query->done) {
        // Answered at once (the hosts file, a name c-ares refuses): the caller goes on itself.
        s.ready.erase(std::remove_if(s.ready.begin(), s.ready.end(),
                                     [waiter](const auto& entry) { return entry.first == waiter; }),
                      s.ready.end());
        *addr = query->addr;
        return query->ok ? Result::Resolved : Result::Failed;
    }
    if (s.timer == 0) s.timer = poll->CreateTimer(kTickMs, &TickCallback, &s, true);
    return Result::Pending;
}

void Resolver::Cancel(ResolveWaiter* waiter) {
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& entry : s.polled.queries) {
        std::vector<ResolveWaiter*>& waiters = entry.second->waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
    }
    s.ready.erase(std::remove_if(s.ready.begin(), s.ready.end(),
                                 [waiter](const auto& entry) { return entry.first == waiter; }),
                  s.ready.end());
}

bool Resolver::Wait(const std::string& name, int64_t endMs, uint32_t* addr, bool* timedOut) {
    *timedOut = false;
    if (Known(name, addr)) return true;
    State& s = *m_state;
    const int64_t startMs = NowMs();
    std::unique_lock<std::mutex> lock(s.lock);
    if (s.stopped) {
        Log(1, "Cannot resolve host %s: the library is stopping", name.c_str());
        return false;
    }
    if (endMs != 0 && startMs >= endMs) {
        *timedOut = true;
        Log(1, "Cannot resolve host %s: not resolved in time (no time left)", name.c_str());
        return false;
    }
    if (!MakeChannel(s, s.blocking, false)) return false;
    // Queries nobody drove for a while may have timed out meanwhile: end those first, so a new
    // waiter does not join a query that is already over.
    if (!s.driving && !s.blocking.queries.empty())
        ares_process_fd(s.blocking.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    std::shared_ptr<Query> query;
    auto found = s.blocking.queries.find(name);
    if (found != s.blocking.queries.end()) {
        query = found->second;
    } else {
        query = std::make_shared<Query>(name, &s.blocking);
        StartQuery(s.blocking, query);
        // The driving thread waits on the sockets it knew of: let it look again.
        if (s.driving && s.wakeFd != -1) {
            uint64_t one = 1;
            ssize_t written = write(s.wakeFd, &one, sizeof one);
            (void)written;
        }
    }
    while (!query->done && !s.stopped) {
        if (endMs != 0 && NowMs() >= endMs) {
            *timedOut = true;
            break;
        }
        if (!s.driving) {
            Drive(s, lock, endMs);
            continue;
        }
        if (endMs != 0)
            s.changed.wait_for(lock,
                               std::chrono::milliseconds(std::max<int64_t>(endMs - NowMs(), 1)));
        else
            s.changed.wait(lock);
    }
    if (query->done && query->ok) {
        *addr = query->addr;
        return true;
    }
    if (*timedOut) {
        Log(1, "Cannot resolve host %s: not resolved in time (%.1f s)", name.c_str(),
            double(NowMs() - startMs) / 1000);
    } else if (!query->done) {
        Log(1, "Cannot resolve host %s: the library is stopping", name.c_str());
    }
    return false;
}

void Resolver::Stop() {
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.lock);
    s.stopped = true;
    EndAll(s, lock);
}

void Resolver::LeavePoller(iPoll* poll) {
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (poll == nullptr || s.poll != poll) return;
    for (const auto& registration : s.registered) {
        if (registration.second & PollRead) poll->Remove(registration.first, PollRead);
        if (registration.second & PollWrite) poll->Remove(registration.first, PollWrite);
    }
    s.registered.clear();
    if (s.timer != 0) poll->DestroyTimer(s.timer);
    s.timer = 0;
    // No longer the current poller: c-ares closing its sockets below touches it no more.
    s.poll = nullptr;
    s.dropping = true;
    if (s.polled.channel) {
        ares_destroy(s.polled.channel);
        s.polled.channel = nullptr;
        s.polled.queries.clear();
    }
    s.ready.clear();
    s.dropping = false;
}

void Resolver::Resume() {
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.lock);
    s.stopped = false;
}

void Resolver::UseServersForTest(const std::string& servers, int timeoutMs, int tries) {
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.lock);
    EndAll(s, lock);
    s.cache.clear();
    s.testServers = servers;
    s.testTimeoutMs = timeoutMs;
    s.testTries = tries;
}

}  // namespace Orvex
