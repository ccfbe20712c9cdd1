// Bounds an exchange that the host's poller drives: no socket time-out covers a wait for a poller
// event, so a periodic timer of "RcvTimeout" seconds calls the owner back once a whole period
// passed without a step of the exchange. Owned by the exchange (a query, a fetch task); started
// and stepped by the thread that drives it, while the timer fires on the poller's thread, so the
// state is atomic.
#ifndef ORVEX_ENGINE_PROGRESSWATCH_H
#define ORVEX_ENGINE_PROGRESSWATCH_H

#include <atomic>

namespace Orvex {

class ProgressWatch {
  public:
    // onStall(owner) runs on the poller's thread with the watch already stopped; it may delete
    // the watch's owner.
    using StallCallback = void (*)(void* owner);

    ProgressWatch(StallCallback onStall, void* owner);
    ~ProgressWatch();
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

    // Starts the timer unless it runs already, no poller is set or "RcvTimeout" is 0; either way
    // this counts as a step.
    void Start();
    void Stop();
    void Step() { m_progress = true; }
    bool IsRunning() const { return m_timer.load() != 0; }

  private:
    static void TimerCallback(void* arg, int id);

    StallCallback m_onStall;
    void* m_owner;
    std::atomic<int> m_timer;
    std::atomic<bool> m_progress;
};

}  // namespace Orvex

#endif
