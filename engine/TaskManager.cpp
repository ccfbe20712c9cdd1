#include "engine/TaskManager.h"

namespace Orvex {

TaskManager& TaskManager::Instance() {
    static TaskManager instance;
    return instance;
}

void TaskManager::Completed(Task* /*task*/) {}

}  // namespace Orvex
