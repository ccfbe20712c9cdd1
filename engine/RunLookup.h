// How an exported lookup function runs its task: with a callback the task is queued and the task
// manager owns it; without one it runs on the caller's stack to completion. Stateless.
#ifndef ORVEX_ENGINE_RUNLOOKUP_H
#define ORVEX_ENGINE_RUNLOOKUP_H

#include <utility>

#include "engine/TaskManager.h"

namespace Orvex {

// False, doing nothing, for null records, a count of 0 or the family switched off (enabled
// false). Otherwise the result of TaskManager::Submit or Execute. extra follows records, count
// and callback in the task's constructor.
template <typename TaskType, typename Record, typename... Extra>
bool RunLookup(bool enabled, Record* records, unsigned count, typename TaskType::Callback callback,
               Extra&&... extra) {
    if (!records || count == 0 || !enabled) return false;
    if (callback) {
        return TaskManager::Instance().Submit(
            new TaskType(records, count, callback, std::forward<Extra>(extra)...));
    }
    TaskType task(records, count, nullptr, std::forward<Extra>(extra)...);
    return TaskManager::Instance().Execute(&task);
}

}  // namespace Orvex

#endif
