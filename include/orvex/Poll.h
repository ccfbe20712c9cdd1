// The event-loop interface through which a host drives the library without threads, and
// SelectPoll, a ready-made loop on select() and timer descriptors. The host owns the poller and
// clears it (SetPoller(nullptr)) before destroying it. SelectPoll's registration calls are safe
// from any thread; its callbacks run one at a time on the thread inside EventLoop.
#ifndef ORVEX_POLL_H
#define ORVEX_POLL_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "orvex/Export.h"

namespace Orvex {

// For a descriptor registration the int is the descriptor; for a timer it is the timer id
// (0 for a one-shot timer).
typedef void (*PollCallback)(void* arg, int value);

// Event masks: each registration uses exactly one.
constexpr int PollWrite = 1;
constexpr int PollRead = 2;

class ORVEX_API iPoll {
  public:
    virtual ~iPoll() {}
    // A periodic timer returns a non-zero id valid until DestroyTimer; 0 means no timer exists.
    virtual int CreateTimer(int ms, PollCallback callback, void* arg, bool periodic) = 0;
    virtual void DestroyTimer(int id) = 0;
    // Calls back on the loop's thread whenever fd is ready for event, until Remove(fd, event).
    virtual void Monitor(int fd, int event, PollCallback callback, void* arg) = 0;
    virtual void Remove(int fd, int event) = 0;
};

class ORVEX_API SelectPoll : public iPoll {
  public:
    struct Timer {
        Timer() : callback(nullptr), arg(nullptr), ms(0), periodic(false), serial(0) {}
        Timer(PollCallback c, void* a, int32_t m, bool p)
            : callback(c), arg(a), ms(m), periodic(p), serial(0) {}
        PollCallback callback;
        void* arg;
        int32_t ms;
        bool periodic;
        // Order of registration, so a timer made during a pass waits for the next pass.
        uint64_t serial;
    };

    struct Event {
        Event() : callback(nullptr), arg(nullptr), serial(0) {}
        Event(PollCallback c, void* a) : callback(c), arg(a), serial(0) {}
        PollCallback callback;
        void* arg;
        uint64_t serial;
    };

    SelectPoll();
    // Does not close the descriptors of timers still registered.
    ~SelectPoll() override;
    SelectPoll(const SelectPoll&) = delete;
    SelectPoll& operator=(const SelectPoll&) = delete;

    int CreateTimer(int ms, PollCallback callback, void* arg, bool periodic) override;
    void DestroyTimer(int id) override;
    void Monitor(int fd, int event, PollCallback callback, void* arg) override;
    void Remove(int fd, int event) override;

    // Runs the loop on the calling thread until Exit or a select() error.
    void EventLoop();
    // Ends the loop after its current pass; may be called from any thread. Made while no loop
    // runs, it ends the next EventLoop after one pass that waits for nothing.
    void Exit();

  private:
    // Wakes a select() in progress so that a change made from another thread applies at once.
    void Wake();
    // Wake() when a select() may be waiting on sets made before the change just made; not when
    // the change comes from the loop's own thread (it builds fresh sets before waiting again).
    // REQUIRES: m_lock is held. The wake itself is left to the caller, after the lock.
    bool NeedsWakeLocked() const { return m_selecting; }
    // Forgets registrations whose descriptor was closed; true when there were any.
    bool DropClosedDescriptors();

    std::map<int, Timer> timers;
    std::map<int, Event> readEvents;
    std::map<int, Event> writeEvents;
    std::atomic<bool> running;

    // Guards the three maps and the serial; never held while a callback runs.
    std::mutex m_lock;
    uint64_t m_serial;
    int m_wakeFd;
    // From the building of a pass's sets until its select() returns; guarded by m_lock.
    bool m_selecting;
    // Inside EventLoop; guarded by m_lock.
    bool m_looping;
    // An Exit came while no loop ran: the next loop makes one pass; guarded by m_lock.
    bool m_exitPending;
};

}  // namespace Orvex

#endif
