#include "engine/TaskEventRelay.h"

#include "engine/Task.h"

namespace Orvex {

TaskCallGuard::TaskCallGuard(Task* task) : m_task(task) {
    if (m_task) m_task->EnterCall();
}

TaskCallGuard::~TaskCallGuard() {
    if (m_task && m_task->LeaveCall()) delete m_task;
}

void TaskEventRelay::SetTarget(iEventHandler* target) {
    m_target = target;
    m_task = dynamic_cast<Task*>(target);
}

// The target and task are copied out first: the relay may be part of the task the call deletes.
bool TaskEventRelay::OnWrite() {
    iEventHandler* target = m_target;
    if (!target) return false;
    TaskCallGuard guard(m_task);
    return target->OnWrite();
}

bool TaskEventRelay::OnRead() {
    iEventHandler* target = m_target;
    if (!target) return false;
    TaskCallGuard guard(m_task);
    return target->OnRead();
}

void TaskEventRelay::OnError() {
    iEventHandler* target = m_target;
    if (!target) return;
    TaskCallGuard guard(m_task);
    target->OnError();
}

}  // namespace Orvex
