// Worker threads for lookups in thread mode, each with a service connection of its own, fed from
// one first-in first-out queue; and one thread per background task, sleeping between updates on
// a shared event that Destroy broadcasts. A task that a worker's own task submits while the queue
// is empty (a host callback chaining its next lookup) goes to that worker's slot and runs there
// next, with no lock and no wake-up. While slots are in use one idle worker watches them on a
// timed wait, and takes a slotted task that has waited kSlotWaitMs for its worker (a callback
// that waits for the lookup it has just submitted). A process-wide singleton that owns the queued
// and slotted tasks, the background tasks and the workers' connections. Safe from any thread: the
// pool lock guards every field but the slots, which only their worker fills and which their
// worker or a watcher empties; IsRunning reads the state without it.
#ifndef ORVEX_ENGINE_THREADPOOL_H
#define ORVEX_ENGINE_THREADPOOL_H

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "core/CriticalSection.h"

namespace Orvex {

class OrvexProtocol;
class Task;

class Threadpool {
  public:
    // The event on which background loops sleep. Waits run on the monotonic clock, so a step of
    // the device's clock neither stretches nor cuts them short.
    class BackgroundTaskEvent {
      public:
        static constexpr int kTimedOut = ETIMEDOUT;

        BackgroundTaskEvent();
        ~BackgroundTaskEvent();
        BackgroundTaskEvent(const BackgroundTaskEvent&) = delete;
        BackgroundTaskEvent& operator=(const BackgroundTaskEvent&) = delete;

        // Waits until a Broadcast or until seconds have passed: 0 when woken, kTimedOut (the
        // system's time-out code) when the time ran out. Spurious wake-ups do not end the wait.
        int Wait(uint32_t seconds);
        // REQUIRES: Lock() is held, exactly once, by this thread.
        int WaitLocked(uint32_t seconds);
        void Broadcast();
        // Lets a caller test a condition and start the wait as one step.
        CriticalSection* Lock() { return &m_lock; }

      private:
        CriticalSection m_lock;
        pthread_cond_t m_condition;
        // Counts broadcasts, so that a waiter tells a real wake-up from a spurious one.
        uint64_t m_generation;
    };

    // How long a slotted task waits for its own worker before an idle worker may take it.
    static constexpr int kSlotWaitMs = 200;

    static Threadpool& Instance();

    // Number of workers for the next Initialize; ignored while the pool is running.
    void SetThreadPoolSize(uint32_t count);
    uint32_t GetThreadPoolSize();
    // Starts the workers, each with a connection opened deferred. Does nothing unless stopped.
    void Initialize();
    // Stops and joins every thread, deletes queued and background tasks and the connections, and
    // returns the pool to its initial state (size 0). Returns promptly during background waits.
    void Destroy();

    // Queues task for a worker and takes ownership; false while the pool is not running (the
    // caller keeps the task), so nothing is queued into a pool that will not run it. Called on
    // a worker with nothing queued, the task waits in that worker's slot until the calling task
    // ends, or until an idle worker takes it after kSlotWaitMs: a callback that waits on its
    // worker for a lookup it has just submitted gets it that late, and never with one worker.
    bool AddThreadTask(Task* task);
    // Runs task on a thread of its own; ownership passes when accepted, only while running.
    bool AddBackgroundTask(Task* task);

    OrvexProtocol* GetThreadProtocol(uint32_t index);
    // True on a worker for its own connection: nothing but that worker ever uses it, so its
    // attach flag needs no lock.
    static bool IsOwnProtocol(const OrvexProtocol* protocol);
    // True on the pool's own threads (workers and background threads): those run the library's
    // work and the hosts' callbacks, and must not stop or restart the pool that runs them.
    static bool OnOwnThread();
    // The next queued task, waiting while the queue is empty; null when the pool stops.
    Task* GetNewTask();
    // The longest queue seen; with reset it restarts from the present length.
    uint32_t GetMaxQueue(bool reset);
    bool HasPendingTasks();
    bool IsRunning() const { return m_state.load() == kRunning; }
    // Destroy has begun: a transfer on a worker gives up instead of holding the join.
    bool IsStopping() const { return m_state.load() == kStopping; }
    BackgroundTaskEvent& GetBackgroundEvent() { return m_backgroundEvent; }

  private:
    enum State : int { kUninitialized = 0, kRunning = 1, kStopping = 2 };

    Threadpool();
    ~Threadpool();
    Threadpool(const Threadpool&) = delete;
    Threadpool& operator=(const Threadpool&) = delete;

    // A worker's slot for the task it runs next, on a cache line of its own.
    struct alignas(64) Slot {
        std::atomic<Task*> next{nullptr};
        // Tasks put in the slot so far: a watcher tells one that waited its whole period.
        std::atomic<uint32_t> fills{0};
    };

    void RunTask(uint32_t index);
    void RunBackgroundTask(Task* task);
    // The slot's task while running, else as GetNewTask.
    Task* NextTask(Slot* slot);
    // Takes task into the calling worker's slot when it has one free and nothing is queued.
    bool TakeIntoOwnSlot(Task* task);
    // After a slot is filled: makes sure an idle worker watches, or that the next one to wait will.
    void WatchSlots();
    // REQUIRES: m_lock is held (for the number of slots).
    bool AnySlotBusy() const;
    // REQUIRES: m_lock is held. Records each slot's fills, so a task there now is known later.
    void NoteSlots(std::vector<uint32_t>& fills) const;
    // REQUIRES: m_lock is held. A task in a slot since NoteSlots, taken out; null when none.
    Task* TakeStale(const std::vector<uint32_t>& fills);
    // REQUIRES: m_lock is held. True when a slot was filled or is busy since NoteSlots.
    bool SlotsActive(const std::vector<uint32_t>& fills) const;
    // REQUIRES: m_lock is held. A watcher leaving for a task: another idle worker watches.
    void HandOffWatch();
    // REQUIRES: m_lock is held. A watcher's new period of kSlotWaitMs from now.
    void StartPeriod(std::vector<uint32_t>& fills, timespec& deadline) const;
    static bool PeriodOver(const timespec& deadline);

    uint32_t m_size;
    std::atomic<int> m_state;
    // Written under the lock; read without it by a worker deciding whether to use its slot.
    std::atomic<uint32_t> m_longestQueue;
    std::atomic<size_t> m_queued;
    // Workers waiting for a task: a submission wakes one only when there is one to wake.
    uint32_t m_idle;
    // An idle worker watches the slots; read without the lock by a worker filling its slot.
    std::atomic<bool> m_watching;
    // A slot was filled with no watcher: the next worker to wait becomes one.
    std::atomic<bool> m_watchWanted;
    pthread_cond_t m_taskCondition;
    CriticalSection m_lock;
    BackgroundTaskEvent m_backgroundEvent;
    std::vector<std::thread> m_workers;
    std::vector<std::thread> m_backgroundThreads;
    std::vector<OrvexProtocol*> m_protocols;
    std::unique_ptr<Slot[]> m_slots;  // one per worker
    std::deque<Task*> m_queue;
    std::list<Task*> m_backgroundTasks;
};

}  // namespace Orvex

#endif
