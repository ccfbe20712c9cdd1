// Name resolution for the connections, without blocking the host's loop: c-ares asks the system's
// resolvers (resolv.conf, the hosts file, as the C library would) and a cache shared by every
// connection keeps each address for its TTL, bounded to kMinTtlMs..kMaxTtlMs. Connections waiting
// for one name share one query. Two ways to wait:
//  - Submit (under the host's poller): the query's sockets and its time-outs are watched through
//    the poller, and the waiter is called back on the poller's thread;
//  - Wait (blocking): the calling thread waits until the answer or its own end, whichever is
//    first; threads waiting at once take turns to drive the queries.
// A dotted address is never resolved. Safe from any thread; no lock is held while a waiter is
// called back.
#ifndef ORVEX_NET_RESOLVER_H
#define ORVEX_NET_RESOLVER_H

#include <cstdint>
#include <string>

namespace Orvex {

class iPoll;

class ResolveWaiter {
  public:
    virtual ~ResolveWaiter() {}
    // addr in network byte order; on failure 0, the failure already logged.
    virtual void OnResolved(bool ok, uint32_t addr) = 0;
};

class Resolver {
  public:
    enum class Result { Resolved, Failed, Pending };

    // Bounds of the time an answer is reused, whatever TTL it came with.
    static constexpr int64_t kMinTtlMs = 5 * 1000;
    static constexpr int64_t kMaxTtlMs = 5 * 60 * 1000;

    static Resolver& Instance();

    // A dotted address or a cached answer: true with addr set. No query, no log.
    bool Known(const std::string& name, uint32_t* addr);
    // Under the poller: Resolved or Failed when the answer is known at once (addr set; the
    // waiter is not called), else Pending, and the waiter is called back exactly once unless
    // cancelled first. After Pending the caller must not rely on the waiter still existing.
    Result Submit(const std::string& name, ResolveWaiter* waiter, uint32_t* addr);
    // The waiter is not called back after this returns (unless it is being called right now on
    // the poller's thread, which is the thread that may cancel it then).
    void Cancel(ResolveWaiter* waiter);
    // Blocking: waits at most until endMs (steady-clock ms, 0: until c-ares gives up). A name not
    // resolved by then is logged as such. *timedOut tells a late answer from a failed one.
    bool Wait(const std::string& name, int64_t endMs, uint32_t* addr, bool* timedOut);

    // The library's shut-down: every pending resolution ends at once, blocking waiters fail and
    // the poller's waiters are dropped without a call; the poller is left with no registration.
    // Until Resume, every resolution fails at once.
    void Stop();
    void Resume();
    // The host changes or clears its poller (which still exists): the resolver's sockets and
    // timer leave it and the queries made on it end; their waiters are not called (the
    // connections waiting fail through their own change of poller).
    void LeavePoller(iPoll* poll);

    // Tests: resolve through these servers ("127.0.0.1:5353,...") with this time-out and number
    // of tries, no search domains; an empty list restores the system's settings. Forgets the
    // cache and ends every pending resolution.
    void UseServersForTest(const std::string& servers, int timeoutMs, int tries);

    // The shared state, defined with the code.
    struct State;

  private:
    Resolver();
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    State* m_state;
};

}  // namespace Orvex

#endif
