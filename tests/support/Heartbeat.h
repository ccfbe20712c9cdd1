// The host's loop ticking every few milliseconds while an update cycle installs a database: the
// longest gap between two ticks, and what each tick's lookups found (the database in use before
// the install, the one installed, or neither). A header for the install tests of both families.
#ifndef ORVEX_TESTS_SUPPORT_HEARTBEAT_H
#define ORVEX_TESTS_SUPPORT_HEARTBEAT_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "orvex/Poll.h"

namespace OrvexTest {

class Heartbeat {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Answer { Old, New, Other };

    explicit Heartbeat(std::function<Answer()> look) : m_look(std::move(look)) {}

    // The timer's callback; arg is the Heartbeat.
    static void Tick(void* arg, int /*id*/) {
        Heartbeat& beat = *static_cast<Heartbeat*>(arg);
        const Clock::time_point now = Clock::now();
        beat.longest = std::max(beat.longest, now - beat.last);
        beat.last = now;
        ++beat.ticks;
        switch (beat.m_look()) {
            case Answer::Old:
                ++beat.oldAnswers;
                break;
            case Answer::New:
                ++beat.newAnswers;
                break;
            case Answer::Other:
                ++beat.otherAnswers;
                break;
        }
    }

    // Runs run with the heartbeat on the poll's timer every periodMs; how long run took.
    Clock::duration During(Orvex::iPoll& poll, int periodMs, const std::function<void()>& run) {
        const int timer = poll.CreateTimer(periodMs, &Tick, this, true);
        const Clock::time_point start = Clock::now();
        last = start;
        run();
        const Clock::duration took = Clock::now() - start;
        poll.DestroyTimer(timer);
        return took;
    }
    // The longest gap and the ticks, against what the run took, for a failure's message.
    std::string Report(Clock::duration took) const {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        return "longest gap " + std::to_string(duration_cast<milliseconds>(longest).count()) +
               " ms of " + std::to_string(duration_cast<milliseconds>(took).count()) + " ms, " +
               std::to_string(ticks) + " ticks";
    }

    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    int ticks = 0;
    int oldAnswers = 0;  // ticks that found the database in use before the install
    int newAnswers = 0;  // ticks that found the installed one
    int otherAnswers = 0;

  private:
    std::function<Answer()> m_look;
};

}  // namespace OrvexTest

#endif
