// Holds each work of a database install at a gate while a thread of the test's own watches the
// host's loop: a heartbeat on the loop looks up the database in use at every tick, and a work
// held counts as beside the loop once the loop has answered from the database in use a few
// times meanwhile. The watcher releases every work, whatever it saw, after a generous bound at
// the latest: work run on the loop itself holds the loop at the gate, shows as a failure and
// ends. Owned by a test on the loop's thread; no work of the library may outlive it.
#ifndef ORVEX_TESTS_ENGINE_OFFLOOPGATE_H
#define ORVEX_TESTS_ENGINE_OFFLOOPGATE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/OffLoopStep.h"
#include "orvex/Frame.h"
#include "orvex/Poll.h"
#include "tests/engine/EngineFixture.h"

namespace OrvexTest {

class OffLoopGate {
  public:
    // What a tick's lookup found.
    enum class Answer { Old, New, Neither };
    // Ticks on the loop with the database in use while a work is held.
    static constexpr int kTicksWhileHeld = 3;

    OffLoopGate(Orvex::iPoll& loop, std::function<Answer()> lookup)
        : m_loop(loop), m_lookup(std::move(lookup)) {
        m_timer = m_loop.CreateTimer(kPeriodMs, &OffLoopGate::Tick, this, true);
        m_watcher = std::thread([this] { Watch(); });
        Orvex::OffLoopStep::SetStartHook(&OffLoopGate::Enter, this);
    }
    ~OffLoopGate() {
        Orvex::OffLoopStep::SetStartHook(nullptr, nullptr);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_closing = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_inside == 0; });
        }
        m_watcher.join();
        m_loop.DestroyTimer(m_timer);
    }
    OffLoopGate(const OffLoopGate&) = delete;
    OffLoopGate& operator=(const OffLoopGate&) = delete;

    // Works that came to the gate, and of them those held while the loop went on answering.
    int held() const { return Read(m_arrived); }
    int heldWhileTheLoopRan() const { return Read(m_loopRan); }
    int oldAnswers() const { return Read(m_old); }
    int newAnswers() const { return Read(m_new); }
    int neitherAnswers() const { return Read(m_neither); }

  private:
    static constexpr int kPeriodMs = 2;

    int Read(const int& count) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return count;
    }

    static void Tick(void* arg, int /*id*/) {
        OffLoopGate& gate = *static_cast<OffLoopGate*>(arg);
        const Answer answer = gate.m_lookup();
        std::lock_guard<std::mutex> lock(gate.m_mutex);
        ++(answer == Answer::Old   ? gate.m_old
           : answer == Answer::New ? gate.m_new
                                   : gate.m_neither);
        gate.m_cv.notify_all();
    }

    // On the thread that runs the work: waits for the watcher's release, or the work's stop.
    static void Enter(void* arg, const std::atomic<bool>& stop) {
        OffLoopGate& gate = *static_cast<OffLoopGate*>(arg);
        std::unique_lock<std::mutex> lock(gate.m_mutex);
        ++gate.m_inside;
        const int mine = ++gate.m_arrived;
        gate.m_cv.notify_all();
        // The stop flag wakes nobody: looked at now and then.
        while (gate.m_released < mine && !gate.m_closing && !stop.load())
            gate.m_cv.wait_for(lock, std::chrono::milliseconds(kPeriodMs));
        --gate.m_inside;
        gate.m_cv.notify_all();
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_closing || m_arrived > m_released; });
            if (m_closing) return;
            if (m_holding) {
                const int from = m_old;
                const bool ran = m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
                    return m_closing || m_old >= from + kTicksWhileHeld;
                });
                if (m_closing) return;
                if (ran) {
                    ++m_loopRan;
                } else {
                    // The loop is held: later works pass at once, so that the test ends.
                    m_holding = false;
                }
            }
            ++m_released;
            m_cv.notify_all();
        }
    }

    Orvex::iPoll& m_loop;
    const std::function<Answer()> m_lookup;
    int m_timer = 0;
    std::thread m_watcher;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // Guarded by m_mutex.
    int m_old = 0;
    int m_new = 0;
    int m_neither = 0;
    int m_arrived = 0;
    int m_released = 0;
    int m_inside = 0;
    int m_loopRan = 0;
    bool m_holding = true;
    bool m_closing = false;
};

// Starts an install with start() and runs the loop until idle() holds and the new database has
// answered, every work of the install held at the gate in turn: each held while the loop went on
// answering from the database in use, and no tick's lookup finding neither database. True when
// the install ended (otherwise the library is shut down, so that no work outlives the gate).
inline bool RunInstallAtTheGate(Orvex::SelectPoll& loop, const std::function<bool()>& start,
                                const std::function<bool()>& idle,
                                std::function<OffLoopGate::Answer()> lookup) {
    OffLoopGate gate(loop, std::move(lookup));
    EXPECT_TRUE(start());
    const bool ended = RunLoopUntil(
        loop, [&] { return idle() && gate.newAnswers() > 0; }, 6 * kWaitMs);
    if (!ended) Orvex::Shutdown();
    EXPECT_TRUE(ended) << "the install did not end, or its database never answered";
    EXPECT_GT(gate.held(), 0) << "no work came to the gate";
    EXPECT_EQ(gate.held(), gate.heldWhileTheLoopRan()) << "a work held the loop";
    EXPECT_EQ(0, gate.neitherAnswers()) << "a lookup found neither database";
    return ended;
}

}  // namespace OrvexTest

#endif
