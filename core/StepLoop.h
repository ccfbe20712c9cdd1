// Runs the steps of an update cycle as a loop where a step may ask for the next one from inside
// itself: without a pool and a poller a download completes inside its Submit, and its completion
// asks for the next step from there. That request only counts, and the loop already running
// takes the step, so the stack does not grow with the items of an answer; with threads the count
// hands the step to whichever thread is still in the loop. Safe from any thread (one atomic).
#ifndef ORVEX_CORE_STEPLOOP_H
#define ORVEX_CORE_STEPLOOP_H

#include <atomic>

namespace Orvex {

class StepLoop {
  public:
    // Runs step now, or, when a loop is running on some thread, has that loop run it once more.
    template <typename Step>
    void Run(Step step) {
        if (m_pending.fetch_add(1) != 0) return;
        do {
            step();
        } while (m_pending.fetch_sub(1) != 1);
    }

  private:
    // Requests for a step not yet taken by the running loop, that loop's own included.
    std::atomic<int> m_pending{0};
};

}  // namespace Orvex

#endif
