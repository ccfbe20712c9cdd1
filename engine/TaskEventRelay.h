// Keeps a task alive while its own operations are on the stack. TaskCallGuard brackets one call
// into a task; TaskEventRelay is the event handler a connection is given in place of the task, so
// every connection event into the task is bracketed. A task that completes inside a nested call
// is then deleted when the outermost bracketed call returns. Both are used by one thread at a time.
#ifndef ORVEX_ENGINE_TASKEVENTRELAY_H
#define ORVEX_ENGINE_TASKEVENTRELAY_H

#include "net/iEventHandler.h"

namespace Orvex {

class Task;

class TaskCallGuard {
  public:
    // A null task is allowed: nothing is guarded.
    explicit TaskCallGuard(Task* task);
    // Deletes the task when this was its outermost call and the task manager let it go meanwhile.
    ~TaskCallGuard();
    TaskCallGuard(const TaskCallGuard&) = delete;
    TaskCallGuard& operator=(const TaskCallGuard&) = delete;

  private:
    Task* m_task;
};

class TaskEventRelay : public iEventHandler {
  public:
    TaskEventRelay() : m_target(nullptr), m_task(nullptr) {}
    // Forwards to target; guards the calls when target is a Task.
    void SetTarget(iEventHandler* target);
    iEventHandler* GetTarget() const { return m_target; }

    // Each may delete the object that holds this relay: nothing of it is touched after the call.
    bool OnWrite() override;
    bool OnRead() override;
    void OnError() override;

  private:
    iEventHandler* m_target;
    Task* m_task;
};

}  // namespace Orvex

#endif
