#include "engine/FileTask.h"

#include <atomic>

#include "engine/Threadpool.h"

namespace Orvex {

namespace {

constexpr uint32_t kSecondsPerMinute = 60;

std::atomic<uint32_t> g_secondsPerMinute{kSecondsPerMinute};

}  // namespace

void FileTask::SetSecondsPerMinute(uint32_t seconds) {
    g_secondsPerMinute = seconds;
}

bool FileTask::ShouldCloseThread() const {
    return !Threadpool::Instance().IsRunning();
}

bool FileTask::WaitForNextUpdate(uint32_t minutes) {
    return WaitForSeconds(minutes * g_secondsPerMinute.load());
}

bool FileTask::WaitForSeconds(uint32_t seconds) {
    Threadpool::BackgroundTaskEvent& event = Threadpool::Instance().GetBackgroundEvent();
    // The test and the start of the wait are one step under the event's lock, which Destroy
    // takes to broadcast: a stop that comes in between is never missed.
    ScopedLock lock(event.Lock());
    if (ShouldCloseThread()) return false;
    return event.WaitLocked(seconds) == Threadpool::BackgroundTaskEvent::kTimedOut;
}

}  // namespace Orvex
