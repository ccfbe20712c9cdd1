// Bounds an exchange that the host's poller drives: no socket time-out covers a wait for a poller
// event, so the owner is called back once "RcvTimeout" seconds passed without a step of the
// exchange, or (for a watch made with a whole bound) once the exchange as a whole took that many
// times "RcvTimeout". Owned by the exchange (a query, a fetch task); started and stepped by the
// thread that drives it. All running watches share one periodic timer on the poller, which looks at
// them every second on the poller's thread: an exchange costs no timer descriptor of its own. The
// shared state is under one lock (never held while an owner is called); a watch's step is atomic.
#ifndef ORVEX_NET_PROGRESSWATCH_H
#define ORVEX_NET_PROGRESSWATCH_H

#include <atomic>
#include <cstdint>

namespace Orvex {

class ProgressWatch {
  public:
    // onStall(owner) runs on the poller's thread with the watch already stopped; it may delete
    // the watch's owner.
    using StallCallback = void (*)(void* owner);

    // wholeTimeouts: the exchange from Start to Stop may take at most this many "RcvTimeout"
    // periods, steps or not; 0 for no such bound.
    ProgressWatch(StallCallback onStall, void* owner, int wholeTimeouts = 0);
    ~ProgressWatch();
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

    // Starts watching unless it runs already, no poller is set or "RcvTimeout" is 0; either way
    // this counts as a step.
    void Start();
    void Stop();
    void Step();
    bool IsRunning() const { return m_running.load(); }

    // Destroys the shared timer on the poller in use (the library's shut-down, before the
    // poller is cleared). Watches started later make a new one.
    static void ReleaseTimer();

  private:
    static void TickCallback(void* arg, int id);
    static void Tick(void* poll, int id);

    StallCallback m_onStall;
    void* m_owner;
    const int m_wholeTimeouts;
    std::atomic<bool> m_running;
    int64_t m_timeoutMs;                // REQUIRES: the shared lock is held
    int64_t m_endMs;                    // 0: no whole bound; REQUIRES: the shared lock is held
    std::atomic<int64_t> m_lastStepMs;  // monotonic milliseconds
};

}  // namespace Orvex

#endif
