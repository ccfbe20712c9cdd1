// The heavy part of a database install (URL or IP): checking the files' sums, reading a database
// and building its search data; and the flush and rename of a downloaded file. Run the way the
// step's thread allows: inline on a thread that may block (a worker thread, a synchronous call),
// or, when the step runs on the host's loop, on a thread of its own beside the loop, which is
// woken through a pipe when the work is done and then calls the owner back, so that the loop only
// takes the finished result. Owned by a database manager or a download task and used by its
// steps, one thread at a time (the loop's, or the shut-down's once the loop no longer runs the
// library). The work touches only what it was given: copies of the owner's state and a result
// that the callback reads.
#ifndef ORVEX_ENGINE_OFFLOOPSTEP_H
#define ORVEX_ENGINE_OFFLOOPSTEP_H

#include <atomic>
#include <functional>
#include <memory>

namespace Orvex {

class OffLoopStep {
  public:
    // The work reads stop now and then and returns soon once it is true (its result then counts
    // for nothing).
    using Work = std::function<void(const std::atomic<bool>& stop)>;
    // On the loop's thread, once, unless the step is dropped or StopAll comes first.
    using DoneCallback = void (*)(void* owner);

    OffLoopStep();
    // Drop.
    ~OffLoopStep();
    OffLoopStep(const OffLoopStep&) = delete;
    OffLoopStep& operator=(const OffLoopStep&) = delete;

    // True when the work has run here; false when it runs beside the loop, where done(owner)
    // follows.
    bool Run(Work work, DoneCallback done, void* owner);
    // Work started beside the loop has not called back yet.
    bool IsWaiting() const;
    // Stops the work, waits for its thread and forgets it, without calling back: the cycle
    // has ended.
    void Drop();

    // Stops every work under way (inline ones too) and waits for their threads; none calls
    // back. Work started afterwards sees stop set until AllowRuns. For the library's shut-down,
    // before the loop is cleared.
    static void StopAll();
    static void AllowRuns();
    // Between StopAll and AllowRuns.
    static bool Stopping();

    // For tests: a hook that every work calls first, on the thread that runs it (beside the loop
    // or inline), with arg and its stop flag, e.g. to hold the work at a gate. Unset (the
    // default), nothing is called. Set and cleared while no work runs.
    using StartHook = void (*)(void* arg, const std::atomic<bool>& stop);
    static void SetStartHook(StartHook hook, void* arg);

    // One work beside the loop; defined in the source.
    struct Job;

  private:
    // The loop's callback of the job's pipe; arg is its Job.
    static void OnReady(void* arg, int fd);

    std::unique_ptr<Job> m_job;
};

}  // namespace Orvex

#endif
