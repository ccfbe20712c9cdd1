// How an exported lookup function runs its task once it has checked its arguments and its
// module's switch: with a callback the task is queued and the task manager owns it; without one
// it is built on the caller's stack, run to completion there and destroyed when that returns.
#ifndef ORVEX_ENGINE_RUNLOOKUP_H
#define ORVEX_ENGINE_RUNLOOKUP_H

#include "engine/TaskManager.h"

namespace Orvex {

// args are the task's constructor arguments; queued tells whether they hold a host callback.
// The result is that of Submit or Execute, with one rule for a synchronous lookup: true once its
// exchange was started and it reported, whatever failed on the way (the name, the connect, the
// proxy, TLS, a time-out, a reset: its records hold 7), as a queued lookup returns true and
// reports the failure in its callback; false when it could not be made. A synchronous task that
// Execute leaves unfinished (every pooled connection busy, or a request that could not be built)
// is failed through its OnError, so its records tell this lookup's failure as any other failure
// does, instead of staying pending.
template <typename TaskType, typename... Args>
bool RunLookupTask(bool queued, Args... args) {
    if (queued) return TaskManager::Instance().Submit(new TaskType(args...));
    TaskType task(args...);
    if (TaskManager::Instance().Execute(&task)) return true;
    if (task.IsDone()) return task.ExchangeStarted();
    task.OnError();
    return false;
}

}  // namespace Orvex

#endif
