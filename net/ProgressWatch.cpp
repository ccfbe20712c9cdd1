#include "net/ProgressWatch.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/Configuration.h"
#include "net/TCPConnection.h"

namespace Orvex {

namespace {

constexpr int kMillisecondsPerSecond = 1000;
// How often the shared timer looks at the running watches: a stall is seen between
// "RcvTimeout" and "RcvTimeout" plus this many milliseconds after the last step.
constexpr int kTickMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The running watches and the one timer that looks at them.
struct Shared {
    std::mutex lock;
    std::vector<ProgressWatch*> watches;
    iPoll* poll = nullptr;    // the poller the timer was made on
    uint64_t generation = 0;  // TCPConnection::PollGeneration() when it was made
    int timer = 0;
    bool creating = false;  // a timer is being made with the lock released
};

// Never destroyed: a tick may still come while the process exits.
Shared& State() {
    static Shared* state = new Shared;
    return *state;
}

// REQUIRES: State().lock is held.
void Unlist(std::vector<ProgressWatch*>& watches, ProgressWatch* watch) {
    auto it = std::find(watches.begin(), watches.end(), watch);
    if (it == watches.end()) return;
    *it = watches.back();
    watches.pop_back();
}

}  // namespace

ProgressWatch::ProgressWatch(StallCallback onStall, void* owner, int wholeTimeouts)
    : m_onStall(onStall),
      m_owner(owner),
      m_wholeTimeouts(wholeTimeouts),
      m_running(false),
      m_timeoutMs(0),
      m_endMs(0),
      m_lastStepMs(0) {}

ProgressWatch::~ProgressWatch() {
    Stop();
}

void ProgressWatch::Step() {
    m_lastStepMs.store(NowMs(), std::memory_order_relaxed);
}

void ProgressWatch::Start() {
    Step();
    const uint16_t seconds = Configuration::Instance().GetRcvTimeout();
    iPoll* poll = TCPConnection::GetPoll();
    const uint64_t generation = TCPConnection::PollGeneration();
    if (seconds == 0 || poll == nullptr) return;
    Shared& shared = State();
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (m_running.load()) return;
        m_timeoutMs = int64_t(seconds) * kMillisecondsPerSecond;
        m_endMs = m_wholeTimeouts > 0 ? NowMs() + m_timeoutMs * m_wholeTimeouts : 0;
        shared.watches.push_back(this);
        m_running = true;
        if (shared.poll != poll || shared.generation != generation) {
            // A timer on an earlier poller is forgotten; if it still ticks, it removes itself.
            shared.poll = poll;
            shared.generation = generation;
            shared.timer = 0;
            shared.creating = false;
        }
        if (shared.timer != 0 || shared.creating) return;
        shared.creating = true;
    }
    const int timer = poll->CreateTimer(kTickMs, &ProgressWatch::TickCallback, poll, true);
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.poll == poll && shared.generation == generation && shared.creating) {
        shared.creating = false;
        // 0: no timer could be made; the next start tries again.
        shared.timer = timer;
    }
}

void ProgressWatch::Stop() {
    // Only this watch's thread sets it running: a watch never started (every synchronous or
    // blocking exchange) is stopped without the lock that all exchanges share.
    if (!m_running.load()) return;
    Shared& shared = State();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (!m_running.load()) return;
    Unlist(shared.watches, this);
    m_running = false;
}

void ProgressWatch::TickCallback(void* arg, int id) {
    Tick(arg, id);
}

void ProgressWatch::Tick(void* arg, int id) {
    iPoll* poll = static_cast<iPoll*>(arg);
    Shared& shared = State();
    // One stalled watch at a time, found afresh after each call: an owner's callback may delete
    // other watches (a task and its connection stall together), which then are no longer listed.
    for (;;) {
        ProgressWatch* stalled = nullptr;
        bool destroy = false;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            if (poll == shared.poll && shared.creating && shared.timer == 0) {
                // The timer being made ticked before its maker was back from CreateTimer: it is
                // the shared timer, not one left behind.
                shared.creating = false;
                shared.timer = id;
            }
            if (poll != shared.poll || id != shared.timer) {
                // Left behind on a poller that is no longer the library's.
                destroy = true;
            } else {
                const int64_t now = NowMs();
                for (size_t i = 0; i < shared.watches.size(); ++i) {
                    ProgressWatch* watch = shared.watches[i];
                    const bool idle = now - watch->m_lastStepMs.load(std::memory_order_relaxed) >=
                                      watch->m_timeoutMs;
                    const bool over = watch->m_endMs != 0 && now >= watch->m_endMs;
                    if (!idle && !over) continue;
                    stalled = watch;
                    watch->m_running = false;
                    shared.watches[i] = shared.watches.back();
                    shared.watches.pop_back();
                    break;
                }
                // Idle: the timer goes, and the next start makes a new one.
                if (shared.watches.empty() && stalled == nullptr) {
                    destroy = true;
                    shared.timer = 0;
                }
            }
        }
        if (destroy) {
            poll->DestroyTimer(id);
            return;
        }
        if (stalled == nullptr) return;
        // The owner may delete itself and its watch.
        stalled->m_onStall(stalled->m_owner);
    }
}

void ProgressWatch::ReleaseTimer() {
    Shared& shared = State();
    int timer = 0;
    iPoll* poll = nullptr;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (shared.poll == TCPConnection::GetPoll() &&
            shared.generation == TCPConnection::PollGeneration()) {
            timer = shared.timer;
            poll = shared.poll;
        }
        shared.timer = 0;
        shared.creating = false;
        shared.poll = nullptr;
    }
    if (timer != 0 && poll != nullptr) poll->DestroyTimer(timer);
}

}  // namespace Orvex
