#include "engine/Threadpool.h"

#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/Configuration.h"
#include "engine/Query.h"
#include "engine/Task.h"
#include "engine/TaskManager.h"
#include "net/OrvexProtocol.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// The worker running on this thread: its connection and its slot (null elsewhere).
thread_local const OrvexProtocol* t_ownProtocol = nullptr;
thread_local void* t_ownSlot = nullptr;
// Set for the whole life of a worker or a background thread.
thread_local bool t_poolThread = false;

}  // namespace

Threadpool::BackgroundTaskEvent::BackgroundTaskEvent() : m_generation(0) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

Threadpool::BackgroundTaskEvent::~BackgroundTaskEvent() {
    pthread_cond_destroy(&m_condition);
}

int Threadpool::BackgroundTaskEvent::Wait(uint32_t seconds) {
    ScopedLock lock(&m_lock);
    return WaitLocked(seconds);
}

int Threadpool::BackgroundTaskEvent::WaitLocked(uint32_t seconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(seconds);
    uint64_t generation = m_generation;
    while (generation == m_generation) {
        int result = pthread_cond_timedwait(&m_condition, m_lock.Mutex(), &deadline);
        if (generation != m_generation) break;
        if (result == ETIMEDOUT) return kTimedOut;
        // Any other failure would repeat at once; end the wait rather than spin.
        if (result != 0) return result;
    }
    return 0;
}

void Threadpool::BackgroundTaskEvent::Broadcast() {
    ScopedLock lock(&m_lock);
    ++m_generation;
    pthread_cond_broadcast(&m_condition);
}

Threadpool& Threadpool::Instance() {
    // Built first, so destroyed after the pool, whose destruction may still reach them.
    Configuration::Instance();
    TaskManager::Instance();
    static Threadpool instance;
    return instance;
}

Threadpool::Threadpool()
    : m_size(0),
      m_state(kUninitialized),
      m_longestQueue(0),
      m_queued(0),
      m_idle(0),
      m_watching(false),
      m_watchWanted(false) {
    // A watcher's timed wait runs on the monotonic clock, as the background waits do.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_taskCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

Threadpool::~Threadpool() {
    Destroy();
    pthread_cond_destroy(&m_taskCondition);
}

void Threadpool::SetThreadPoolSize(uint32_t count) {
    ScopedLock lock(&m_lock);
    if (m_state.load() == kUninitialized) m_size = count;
}

uint32_t Threadpool::GetThreadPoolSize() {
    ScopedLock lock(&m_lock);
    return m_size;
}

void Threadpool::Initialize() {
    const Configuration& config = Configuration::Instance();
    ScopedLock lock(&m_lock);
    if (m_state.load() != kUninitialized) return;
    m_protocols.assign(m_size, nullptr);
    m_slots.reset(new Slot[m_size]);
    m_workers.reserve(m_size);
    for (uint32_t i = 0; i < m_size; ++i) {
        m_protocols[i] = OrvexProtocol::GetProtocol(config.GetServerPort());
        // Each worker has its own index, so a new start with another size starts them afresh.
        try {
            m_workers.emplace_back(&Threadpool::RunTask, this, i);
        } catch (const std::system_error& error) {
            Log(1, "Threadpool: cannot start worker %u of %u: %s", i, m_size, error.what());
            for (uint32_t j = i; j < m_size; ++j) delete m_protocols[j];
            m_protocols.resize(i);
            break;
        }
    }
    m_state = kRunning;
}

void Threadpool::Destroy() {
    std::vector<std::thread> workers;
    std::vector<std::thread> background;
    {
        ScopedLock lock(&m_lock);
        if (m_state.load() != kRunning) return;
        m_state = kStopping;
        Log(5, "Threadpool::Destroy: broadcasting");
        pthread_cond_broadcast(&m_taskCondition);
        // Under the event's lock, so a loop that has just seen the pool running is already
        // waiting when the broadcast comes.
        m_backgroundEvent.Broadcast();
        workers.swap(m_workers);
        background.swap(m_backgroundThreads);
    }
    // Joined with the lock released: the threads need it to finish.
    Log(5, "Threadpool::Destroy: joining threads");
    for (std::thread& worker : workers) worker.join();
    Log(5, "Threadpool::Destroy: joining background threads");
    for (std::thread& thread : background) thread.join();

    std::deque<Task*> queued;
    std::list<Task*> backgroundTasks;
    std::vector<OrvexProtocol*> protocols;
    {
        ScopedLock lock(&m_lock);
        Log(5, "Threadpool::Destroy: destroying tasks and protocols");
        // A slotted task is a queued one that its worker had not started when it stopped.
        for (size_t i = 0; m_slots && i < m_protocols.size(); ++i) {
            if (Task* task = m_slots[i].next.exchange(nullptr)) m_queue.push_back(task);
        }
        queued.swap(m_queue);
        m_queued = 0;
        backgroundTasks.swap(m_backgroundTasks);
        protocols.swap(m_protocols);
    }
    for (Task* task : queued) delete task;
    for (Task* task : backgroundTasks) delete task;
    for (OrvexProtocol* protocol : protocols) delete protocol;

    ScopedLock lock(&m_lock);
    m_longestQueue = 0;
    m_watching = false;
    m_watchWanted = false;
    m_size = 0;
    m_state = kUninitialized;
    Log(5, "Threadpool::Destroy: done");
}

bool Threadpool::AddThreadTask(Task* task) {
    if (TakeIntoOwnSlot(task)) return true;
    bool wake = false;
    {
        ScopedLock lock(&m_lock);
        if (m_state.load() != kRunning) return false;
        m_queue.push_back(task);
        m_queued.store(m_queue.size(), std::memory_order_relaxed);
        if (m_queue.size() > m_longestQueue) m_longestQueue = static_cast<uint32_t>(m_queue.size());
        wake = m_idle > 0;
    }
    // Signalled with the lock released, so the woken worker does not block on it at once; a
    // worker that was not yet waiting finds the task when it looks at the queue.
    if (wake) pthread_cond_signal(&m_taskCondition);
    return true;
}

bool Threadpool::TakeIntoOwnSlot(Task* task) {
    Slot* slot = static_cast<Slot*>(t_ownSlot);
    // Behind queued tasks it would overtake them: those go first, through the queue.
    if (!slot || slot->next.load(std::memory_order_relaxed) != nullptr ||
        m_queued.load(std::memory_order_relaxed) != 0 || m_state.load() != kRunning)
        return false;
    // The queue this task would have made is one long; the record is written only when that is
    // longer than the longest seen, as a queued task would have made it.
    if (m_longestQueue.load(std::memory_order_relaxed) == 0) {
        ScopedLock lock(&m_lock);
        if (m_longestQueue == 0) m_longestQueue = 1;
    }
    // Sequentially consistent, as are WatchSlots' look at the flags and a watcher's store of its
    // flag and look at the slots: in their one order this sees the watcher or it sees the task.
    slot->next.store(task, std::memory_order_seq_cst);
    // After the task: a watcher that sees the count it noted sees this task.
    slot->fills.store(slot->fills.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    WatchSlots();
    return true;
}

void Threadpool::WatchSlots() {
    // Sequentially consistent loads, paired with a watcher that stops watching (its store of
    // m_watching, then its look at the slots): it sees the slot just filled busy, or this sees
    // it no longer watching.
    if (m_watching.load(std::memory_order_seq_cst) || m_watchWanted.load(std::memory_order_seq_cst))
        return;
    bool wake = false;
    {
        ScopedLock lock(&m_lock);
        if (m_watching || m_watchWanted) return;
        m_watchWanted = true;
        wake = m_idle > 0;
    }
    if (wake) pthread_cond_signal(&m_taskCondition);
}

bool Threadpool::AnySlotBusy() const {
    for (size_t i = 0; m_slots && i < m_size; ++i) {
        if (m_slots[i].next.load(std::memory_order_seq_cst) != nullptr) return true;
    }
    return false;
}

void Threadpool::NoteSlots(std::vector<uint32_t>& fills) const {
    fills.assign(m_size, 0);
    for (size_t i = 0; m_slots && i < m_size; ++i) fills[i] = m_slots[i].fills.load();
}

Task* Threadpool::TakeStale(const std::vector<uint32_t>& fills) {
    for (size_t i = 0; m_slots && i < fills.size(); ++i) {
        Slot& slot = m_slots[i];
        if (slot.fills.load() != fills[i] || slot.next.load() == nullptr) continue;
        // Its worker may take it at the same moment: whoever empties the slot runs it.
        if (Task* task = slot.next.exchange(nullptr, std::memory_order_acq_rel)) return task;
    }
    return nullptr;
}

bool Threadpool::SlotsActive(const std::vector<uint32_t>& fills) const {
    for (size_t i = 0; m_slots && i < fills.size(); ++i) {
        if (m_slots[i].fills.load() != fills[i] || m_slots[i].next.load() != nullptr) return true;
    }
    return false;
}

void Threadpool::HandOffWatch() {
    // Both sequentially consistent, as a worker's filling of its slot and its look at the flag
    // are (TakeIntoOwnSlot): one of the two sees the other.
    m_watching.store(false, std::memory_order_seq_cst);
    if (!AnySlotBusy() && !m_watchWanted) return;
    m_watchWanted = true;
    if (m_idle > 0) pthread_cond_signal(&m_taskCondition);
}

bool Threadpool::IsOwnProtocol(const OrvexProtocol* protocol) {
    return protocol != nullptr && protocol == t_ownProtocol;
}

bool Threadpool::OnOwnThread() {
    return t_poolThread;
}

bool Threadpool::AddBackgroundTask(Task* task) {
    ScopedLock lock(&m_lock);
    if (m_state.load() != kRunning) return false;
    try {
        m_backgroundThreads.emplace_back(&Threadpool::RunBackgroundTask, this, task);
    } catch (const std::system_error& error) {
        Log(1, "Threadpool: cannot start a background thread: %s", error.what());
        return false;
    }
    m_backgroundTasks.push_back(task);
    return true;
}

OrvexProtocol* Threadpool::GetThreadProtocol(uint32_t index) {
    ScopedLock lock(&m_lock);
    return index < m_protocols.size() ? m_protocols[index] : nullptr;
}

Task* Threadpool::GetNewTask() {
    ScopedLock lock(&m_lock);
    // A watcher's period: the slots' fills at its start, and its end.
    bool watcher = false;
    std::vector<uint32_t> fills;
    timespec deadline{};
    for (;;) {
        int state = m_state.load();
        if (state == kUninitialized) {
            Log(2, "Thread attempting to get new task while in uninitialized state");
            return nullptr;
        }
        if (state == kStopping) {
            if (watcher) m_watching = false;
            return nullptr;
        }
        if (!m_queue.empty()) {
            Task* task = m_queue.front();
            m_queue.pop_front();
            m_queued.store(m_queue.size(), std::memory_order_relaxed);
            if (watcher || m_watchWanted) HandOffWatch();
            return task;
        }
        if (watcher && PeriodOver(deadline)) {
            if (Task* task = TakeStale(fills)) {
                Log(4, "Threadpool: a task waited %d ms for its worker; another runs it",
                    kSlotWaitMs);
                HandOffWatch();
                return task;
            }
            if (!SlotsActive(fills)) {
                // A sequentially consistent store, then sequentially consistent loads of the
                // slots: pairs with a worker filling its slot (TakeIntoOwnSlot, WatchSlots).
                m_watching.store(false, std::memory_order_seq_cst);
                watcher = AnySlotBusy();
                m_watching = watcher;
            }
            if (watcher) StartPeriod(fills, deadline);
        }
        if (!watcher && !m_watching && (m_watchWanted || AnySlotBusy())) {
            watcher = true;
            m_watching = true;
            m_watchWanted = false;
            StartPeriod(fills, deadline);
        }
        // The look at the queue and the wait are one step under the lock: no signal is lost.
        ++m_idle;
        if (watcher) {
            pthread_cond_timedwait(&m_taskCondition, m_lock.Mutex(), &deadline);
        } else {
            pthread_cond_wait(&m_taskCondition, m_lock.Mutex());
        }
        --m_idle;
    }
}

void Threadpool::StartPeriod(std::vector<uint32_t>& fills, timespec& deadline) const {
    NoteSlots(fills);
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += static_cast<long>(kSlotWaitMs) * 1000000L;
    deadline.tv_sec += static_cast<time_t>(deadline.tv_nsec / 1000000000L);
    deadline.tv_nsec %= 1000000000L;
}

bool Threadpool::PeriodOver(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

Task* Threadpool::NextTask(Slot* slot) {
    if (slot->next.load(std::memory_order_relaxed) == nullptr) return GetNewTask();
    // A stopping pool starts nothing; Destroy deletes the slotted task with the queued ones.
    if (m_state.load() != kRunning) return nullptr;
    // A watcher may have taken it meanwhile.
    Task* next = slot->next.exchange(nullptr, std::memory_order_acquire);
    return next ? next : GetNewTask();
}

void Threadpool::RunTask(uint32_t index) {
    t_poolThread = true;
    // A worker deletes its task after Run, so every exchange must end inside Run.
    Query::BlockingScope blocking;
    const Configuration& config = Configuration::Instance();
    OrvexProtocol* protocol = GetThreadProtocol(index);
    if (protocol) protocol->Open(config.GetServer(), config.GetServerPort(), true);
    Slot* slot = nullptr;
    {
        ScopedLock lock(&m_lock);
        slot = &m_slots[index];
    }
    t_ownProtocol = protocol;
    t_ownSlot = slot;
    while (Task* task = NextTask(slot)) {
        task->SetProtocol(protocol);
        task->Run();
        // A task that could not start its exchange (no server set, say) ended without calling
        // its host back; it fails now, as it would in event mode, instead of vanishing.
        if (!task->IsDone()) {
            Log(2, "Thread %u: task ended without reporting", index);
            task->OnError();
        }
        delete task;
    }
    t_ownProtocol = nullptr;
    t_ownSlot = nullptr;
    Log(4, "Thread %u exited", index);
}

void Threadpool::RunBackgroundTask(Task* task) {
    t_poolThread = true;
    // Background loops run their exchanges to the end on their own thread, also with a poller.
    Query::BlockingScope blocking;
    task->Run();
}

uint32_t Threadpool::GetMaxQueue(bool reset) {
    ScopedLock lock(&m_lock);
    uint32_t longest = m_longestQueue;
    if (reset) m_longestQueue = static_cast<uint32_t>(m_queue.size());
    return longest;
}

bool Threadpool::HasPendingTasks() {
    ScopedLock lock(&m_lock);
    for (size_t i = 0; m_slots && i < m_protocols.size(); ++i) {
        if (m_slots[i].next.load() != nullptr) return true;
    }
    return !m_queue.empty();
}

}  // namespace Orvex
