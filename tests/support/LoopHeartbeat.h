// A periodic timer on a host's loop that measures the longest gap between its ticks: how long
// the loop was kept from running. Owned by the test; used on the loop's thread only.
#ifndef ORVEX_TESTS_SUPPORT_LOOPHEARTBEAT_H
#define ORVEX_TESTS_SUPPORT_LOOPHEARTBEAT_H

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "orvex/Poll.h"

namespace OrvexTest {

class LoopHeartbeat {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPeriodMs = 20;

    explicit LoopHeartbeat(Orvex::iPoll& loop) : m_loop(loop) {
        m_timer = m_loop.CreateTimer(kPeriodMs, &LoopHeartbeat::Beat, this, true);
    }
    ~LoopHeartbeat() { m_loop.DestroyTimer(m_timer); }
    LoopHeartbeat(const LoopHeartbeat&) = delete;
    LoopHeartbeat& operator=(const LoopHeartbeat&) = delete;

    // Measuring starts again from now.
    void Restart() {
        m_last = Clock::now();
        m_longest = 0;
    }
    int64_t longestMs() const { return m_longest; }

  private:
    static void Beat(void* arg, int) {
        LoopHeartbeat* self = static_cast<LoopHeartbeat*>(arg);
        const Clock::time_point now = Clock::now();
        const int64_t gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - self->m_last).count();
        self->m_longest = std::max(self->m_longest, gap);
        self->m_last = now;
    }

    Orvex::iPoll& m_loop;
    int m_timer = 0;
    Clock::time_point m_last = Clock::now();
    int64_t m_longest = 0;
};

}  // namespace OrvexTest

#endif
