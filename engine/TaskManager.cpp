#include "engine/TaskManager.h"

#include <algorithm>

#include "core/Configuration.h"
#include "engine/Query.h"
#include "engine/Task.h"
#include "engine/TaskEventRelay.h"
#include "engine/Threadpool.h"
#include "net/OrvexProtocol.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"
#include "orvex/Poll.h"

namespace Orvex {

namespace {

constexpr uint32_t kMinPoolConnections = 2;
constexpr int kQueueTimerMs = 5;

}  // namespace

TaskManager& TaskManager::Instance() {
    static TaskManager instance;
    return instance;
}

TaskManager::TaskManager()
    : m_timer(0),
      m_creatingTimer(false),
      m_longestQueue(0),
      m_threadMode(false),
      m_accepting(false) {}

TaskManager::~TaskManager() {
    Shutdown();
}

bool TaskManager::Initialize() {
    const Configuration& config = Configuration::Instance();
    ScopedLock lock(&m_lock);
    if (m_accepting) return true;
    m_threadMode = config.GetThreadPoolSize() != 0;
    uint32_t size = std::max<uint32_t>(config.GetConnectionPoolSize(), kMinPoolConnections);
    for (uint32_t i = 0; i < size; ++i) {
        OrvexProtocol* protocol = OrvexProtocol::GetProtocol(config.GetServerPort());
        protocol->Open(config.GetServer(), config.GetServerPort(), true);
        m_protocols.push_back(protocol);
    }
    m_accepting = true;
    return true;
}

void TaskManager::Shutdown() {
    std::deque<Task*> queued;
    std::list<Task*> running;
    std::vector<OrvexProtocol*> protocols;
    int timer = 0;
    {
        ScopedLock lock(&m_lock);
        m_accepting = false;
        queued.swap(m_queue);
        m_queueLength = 0;
        running.swap(m_running);
        protocols.swap(m_protocols);
        timer = m_timer;
        m_timer = 0;
        m_longestQueue = 0;
        m_threadMode = false;
    }
    // Tasks before connections: a running task's query releases its connection as it goes. A
    // task whose call is on the stack (its callback on the host's loop called Shutdown) goes
    // when that call returns, as a task completed inside a nested call does.
    for (Task* task : queued) delete task;
    for (Task* task : running) {
        if (task->ReleaseWhenIdle()) delete task;
    }
    for (OrvexProtocol* protocol : protocols) delete protocol;
    if (timer != 0 && TCPConnection::HasPoll()) TCPConnection::GetPoll()->DestroyTimer(timer);
}

void TaskManager::ChangePoller(iPoll* poll) {
    int timer = 0;
    {
        ScopedLock lock(&m_lock);
        timer = m_timer;
        m_timer = 0;
    }
    iPoll* old = TCPConnection::GetPoll();
    if (timer != 0 && old != nullptr) old->DestroyTimer(timer);
    TCPConnection::SetPoll(poll);
    bool needTimer = false;
    {
        ScopedLock lock(&m_lock);
        needTimer = !m_queue.empty() && m_timer == 0 && !m_creatingTimer && poll != nullptr;
        if (needTimer) m_creatingTimer = true;
    }
    if (needTimer) CreateQueueTimer();
}

void TaskManager::Refuse(Task* task, const char* reason) {
    Log(1, "TaskManager: task refused: %s", reason);
    // OnError is how every task fails its records and calls its host back; it is not listed as
    // running, so its completion deletes nothing and the task goes here.
    task->OnError();
    delete task;
}

bool TaskManager::Submit(Task* task) {
    if (!task) return true;
    if (!m_accepting) {
        Refuse(task, "the library is not running");
        return true;
    }
    if (m_threadMode) {
        if (!Threadpool::Instance().AddThreadTask(task))
            Refuse(task, "the thread pool is stopping");
        return true;
    }
    task->DoLocal();
    if (task->IsDone()) {
        delete task;
        return true;
    }
    if (task->HasConnection()) {
        FinishTask(task);
        DrainQueueWithoutPoller();
        return true;
    }
    OrvexProtocol* protocol = nullptr;
    bool needTimer = false;
    {
        ScopedLock lock(&m_lock);
        protocol = GetProtocolLocked();
        if (!protocol) {
            m_queue.push_back(task);
            m_queueLength = static_cast<uint32_t>(m_queue.size());
            m_longestQueue = std::max<uint32_t>(m_longestQueue, m_queue.size());
            needTimer = m_timer == 0 && !m_creatingTimer && TCPConnection::HasPoll();
            if (needTimer) m_creatingTimer = true;
        }
    }
    if (protocol) {
        task->SetProtocol(protocol);
        FinishTask(task);
        DrainQueueWithoutPoller();
    } else if (needTimer) {
        CreateQueueTimer();
    }
    return true;
}

void TaskManager::CreateQueueTimer() {
    iPoll* poll = TCPConnection::GetPoll();
    int id = poll ? poll->CreateTimer(kQueueTimerMs, &TaskManager::ProcessQueueTimerCallback,
                                      nullptr, true)
                  : 0;
    ScopedLock lock(&m_lock);
    m_creatingTimer = false;
    m_timer = id;
}

bool TaskManager::Execute(Task* task) {
    // The task lives on the caller's stack: its exchange must end before this returns.
    Query::BlockingScope blocking;
    if (!task->DoLocal()) return false;
    if (task->IsDone()) return true;
    if (!task->HasConnection()) {
        OrvexProtocol* protocol = GetProtocol();
        if (!protocol) {
            Log(1, "TaskManager: could not get protocol for task");
            return false;
        }
        task->SetProtocol(protocol);
    }
    task->m_exchangeStarted = true;
    bool result = task->DoNetwork();
    DrainQueueWithoutPoller();
    return result;
}

OrvexProtocol* TaskManager::GetProtocol() {
    ScopedLock lock(&m_lock);
    return GetProtocolLocked();
}

OrvexProtocol* TaskManager::GetProtocolLocked() {
    for (OrvexProtocol* protocol : m_protocols) {
        if (!protocol->IsAttached()) {
            protocol->Attach();
            return protocol;
        }
    }
    return nullptr;
}

void TaskManager::AttachProtocol(OrvexProtocol* protocol) {
    // A worker's own connection is never searched for: its worker alone flips the flag.
    if (Threadpool::IsOwnProtocol(protocol)) return protocol->Attach();
    ScopedLock lock(&m_lock);
    protocol->Attach();
}

void TaskManager::ReleaseProtocol(OrvexProtocol* protocol) {
    if (Threadpool::IsOwnProtocol(protocol)) return protocol->Release();
    ScopedLock lock(&m_lock);
    protocol->Release();
}

void TaskManager::ListRunning(Task* task) {
    ScopedLock lock(&m_lock);
    m_running.push_back(task);
    task->m_listed.store(true, std::memory_order_release);
}

bool TaskManager::FinishTask(Task* task) {
    ListRunning(task);
    // The exchange may complete inside DoNetwork; the guard keeps the task until it returns.
    TaskCallGuard guard(task);
    bool result = task->DoNetwork();
    if (!result && !task->IsDone()) {
        // Nothing will call this task again: it fails its records (which releases its connection)
        // and goes, instead of holding a pooled connection for ever.
        Log(2, "TaskManager: task could not start its exchange");
        task->OnError();
        if (!task->IsDone() && RemoveRunning(task)) task->ReleaseWhenIdle();
    }
    return result;
}

bool TaskManager::RunTask(Task* task) {
    ListRunning(task);
    TaskCallGuard guard(task);
    return task->Run();
}

bool TaskManager::RemoveRunning(Task* task) {
    ScopedLock lock(&m_lock);
    auto it = std::find(m_running.begin(), m_running.end(), task);
    if (it == m_running.end()) return false;
    m_running.erase(it);
    task->m_listed.store(false, std::memory_order_relaxed);
    return true;
}

void TaskManager::Completed(Task* task) {
    // Worker threads delete their tasks after Run.
    if (m_threadMode) return;
    // A synchronous task, or one finished inside Submit before it was listed, is not ours; the
    // flag tells so without the lock, which every lookup would otherwise take here.
    if (!task->m_listed.load(std::memory_order_acquire)) {
        // A connection it used may have freed one for a queued task; with nothing queued (the
        // local answers' case) there is nothing to start and no lock to take.
        if (m_queueLength.load(std::memory_order_relaxed) != 0) StartReleased();
        return;
    }
    if (RemoveRunning(task) && task->ReleaseWhenIdle()) delete task;
    StartReleased();
}

void TaskManager::StartReleased() {
    // Without a poller the thread that finished an exchange drains the queue already.
    if (!TCPConnection::HasPoll()) return;
    // A task started here that fails at once completes inside this loop: it must not start
    // the next one itself, or a queue of failing tasks would nest as deep as it is long.
    static thread_local bool t_starting = false;
    if (t_starting) return;
    t_starting = true;
    while (StartQueued()) {
    }
    t_starting = false;
}

bool TaskManager::StartQueued() {
    Task* task = nullptr;
    OrvexProtocol* protocol = nullptr;
    {
        ScopedLock lock(&m_lock);
        if (m_queue.empty()) return false;
        protocol = GetProtocolLocked();
        if (!protocol) return false;
        task = m_queue.front();
        m_queue.pop_front();
        m_queueLength = static_cast<uint32_t>(m_queue.size());
    }
    task->SetProtocol(protocol);
    FinishTask(task);
    return true;
}

void TaskManager::DrainQueueWithoutPoller() {
    while (!TCPConnection::HasPoll() && StartQueued()) {
    }
}

void TaskManager::ProcessQueue() {
    int timer = 0;
    {
        ScopedLock lock(&m_lock);
        if (m_queue.empty()) {
            timer = m_timer;
            m_timer = 0;
        }
    }
    if (timer == 0) {
        // The fallback for connections released without a task's completion.
        StartReleased();
        return;
    }
    if (TCPConnection::HasPoll()) TCPConnection::GetPoll()->DestroyTimer(timer);
}

void TaskManager::ProcessQueueTimerCallback(void* /*arg*/, int /*id*/) {
    // On the loop's thread: the queued tasks it starts send their requests at once.
    TCPConnection::LoopCallScope onLoop;
    Instance().ProcessQueue();
}

uint32_t TaskManager::QueueLength() {
    ScopedLock lock(&m_lock);
    return static_cast<uint32_t>(m_queue.size());
}

uint32_t TaskManager::GetMaxQueue(bool reset) {
    if (m_threadMode) return Threadpool::Instance().GetMaxQueue(reset);
    ScopedLock lock(&m_lock);
    uint32_t longest = m_longestQueue;
    if (reset) m_longestQueue = static_cast<uint32_t>(m_queue.size());
    return longest;
}

bool TaskManager::HasPendingTasks() {
    if (m_threadMode) return Threadpool::Instance().HasPendingTasks();
    ScopedLock lock(&m_lock);
    return !m_queue.empty() || !m_running.empty();
}

uint32_t TaskManager::PoolSize() {
    ScopedLock lock(&m_lock);
    return static_cast<uint32_t>(m_protocols.size());
}

bool TaskManager::HasQueueTimer() {
    ScopedLock lock(&m_lock);
    return m_timer != 0;
}

}  // namespace Orvex
