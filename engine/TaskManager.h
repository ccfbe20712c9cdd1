// Runs tasks synchronously or with a callback, and owns the tasks handed to it.
// This first form only receives completions; the connection pool and queue come with the engine.
#ifndef ORVEX_ENGINE_TASKMANAGER_H
#define ORVEX_ENGINE_TASKMANAGER_H

namespace Orvex {

class Task;

class TaskManager {
public:
    static TaskManager& Instance();

    // Called by Task::SetDone(true).
    void Completed(Task* task);

private:
    TaskManager() = default;
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;
};

}  // namespace Orvex

#endif
