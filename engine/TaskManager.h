// The one place through which lookups run: synchronously on the caller's thread (Execute), or
// handed over (Submit) to the thread pool or, in event mode, to a pooled service connection, with
// a queue drained as tasks complete and release their connections (a 5 ms timer on the host's
// poller as the fallback). Owns every submitted task and the pooled
// connections. Safe from any thread: the lock guards the pool's attach flags, the queue, the
// running list, the timer and the counts, and is never held while task or poller code runs.
#ifndef ORVEX_ENGINE_TASKMANAGER_H
#define ORVEX_ENGINE_TASKMANAGER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "core/CriticalSection.h"

namespace Orvex {

class OrvexProtocol;
class Task;
class iPoll;

class TaskManager {
  public:
    static TaskManager& Instance();

    // Takes thread mode from "ThreadPoolSize" and opens the pool of service connections
    // (deferred). Always true; a second call without Shutdown changes nothing.
    bool Initialize();
    // Refuses further tasks, deletes queued and running tasks without calling them back (a task
    // whose call is on the stack, whose callback called this, once that call returns), deletes
    // the pooled connections and the queue timer.
    void Shutdown();

    // Makes poll the library's poller (null: none): the queue timer leaves the old one, the
    // exchanges registered on it fail (their callbacks report 7), and tasks still queued are
    // started from the new one's timer, or, without a poller, by the next lookup's thread.
    void ChangePoller(iPoll* poll);
    // Takes ownership of task. A task that cannot be accepted (the manager is not running, or
    // the thread pool is stopping) fails through its OnError and is deleted. Always true.
    bool Submit(Task* task);
    // Runs task to completion on this thread; the caller keeps it.
    bool Execute(Task* task);
    // Whether tasks are taken: from Initialize until Shutdown begins.
    bool IsAccepting() const { return m_accepting; }
    // Whether Submit now runs a task's local step on the calling thread (running, without a
    // thread pool): a lookup answered locally may then call its host back there itself.
    bool RunsSubmittedOnCallersThread() const { return m_accepting && !m_threadMode; }

    // The first pooled connection not in use, attached; null when all are in use.
    OrvexProtocol* GetProtocol();
    // Lists task as running and starts its exchange; a task that cannot start fails and goes.
    bool FinishTask(Task* task);
    // Lists task as running and runs it.
    bool RunTask(Task* task);
    // Called by Task::SetDone(true): deletes a running task, once no call into it is on the stack,
    // and in event mode starts queued tasks on the connections that are free.
    void Completed(Task* task);
    // The queue timer's work: starts queued tasks while connections are free, and destroys the
    // timer on the first tick that finds the queue empty.
    void ProcessQueue();

    uint32_t QueueLength();
    // The longest queue seen; with reset the count restarts from the present length. In thread
    // mode, the thread pool's.
    uint32_t GetMaxQueue(bool reset);
    bool HasPendingTasks();
    // Pooled connections, for tests and the statistics.
    uint32_t PoolSize();
    bool HasQueueTimer();

    // The attach flag of a pooled protocol is changed only under the lock, so that the search for
    // a free connection and a query that releases one on another thread never race; a worker's
    // own connection, which no search looks at, is changed by its worker without it.
    void AttachProtocol(OrvexProtocol* protocol);
    void ReleaseProtocol(OrvexProtocol* protocol);

  private:
    TaskManager();
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // REQUIRES: m_lock is held.
    OrvexProtocol* GetProtocolLocked();
    // Fails a task that cannot be run and deletes it.
    void Refuse(Task* task, const char* reason);
    // Starts the oldest queued task when a connection is free; false when none was started.
    bool StartQueued();
    // Without a poller no timer drains the queue: the thread that finished an exchange does.
    void DrainQueueWithoutPoller();
    // Under the poller: starts queued tasks while connections are free; not nested in itself.
    void StartReleased();
    void CreateQueueTimer();
    // Puts task on the running list and marks it listed.
    void ListRunning(Task* task);
    // Removes task from the running list; true when it was there.
    bool RemoveRunning(Task* task);

    static void ProcessQueueTimerCallback(void* arg, int id);

    CriticalSection m_lock;
    std::vector<OrvexProtocol*> m_protocols;
    std::deque<Task*> m_queue;
    // m_queue's length, written under the lock, read without it where an empty queue means
    // there is nothing to do.
    std::atomic<uint32_t> m_queueLength{0};
    std::list<Task*> m_running;
    int m_timer;
    // A timer is being created with the lock released; no second one is started meanwhile.
    bool m_creatingTimer;
    uint32_t m_longestQueue;
    std::atomic<bool> m_threadMode;
    // Between Initialize and Shutdown; tasks submitted outside it are refused.
    std::atomic<bool> m_accepting;
};

}  // namespace Orvex

#endif
