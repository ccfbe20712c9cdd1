#include "engine/OffLoopStep.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/Query.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"
#include "orvex/Poll.h"

namespace Orvex {

struct OffLoopStep::Job {
    OffLoopStep* step = nullptr;
    iPoll* poll = nullptr;
    int readFd = -1;
    int writeFd = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    DoneCallback done = nullptr;
    void* owner = nullptr;
    // Its thread is joined and its pipe gone.
    bool ended = false;
};

namespace {

// The jobs beside a loop, for StopAll; and the stop flag that inline work reads.
std::mutex g_lock;
std::set<OffLoopStep::Job*> g_jobs;  // guarded by g_lock
std::atomic<bool> g_stopping{false};
// Read by Run; the work gets copies.
std::atomic<OffLoopStep::StartHook> g_startHook{nullptr};
std::atomic<void*> g_startHookArg{nullptr};

void CloseIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Joins the job's thread and takes its pipe off the loop; no callback follows.
void EndJob(OffLoopStep::Job& job) {
    if (job.ended) return;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_jobs.erase(&job);
    }
    job.poll->Remove(job.readFd, PollRead);
    if (job.thread.joinable()) job.thread.join();
    CloseIfOpen(job.readFd);
    CloseIfOpen(job.writeFd);
    job.ended = true;
}

}  // namespace

OffLoopStep::OffLoopStep() = default;

OffLoopStep::~OffLoopStep() {
    Drop();
}

bool OffLoopStep::Run(Work work, DoneCallback done, void* owner) {
    if (const StartHook hook = g_startHook.load()) {
        work = [hook, arg = g_startHookArg.load(),
                inner = std::move(work)](const std::atomic<bool>& stop) {
            hook(arg, stop);
            inner(stop);
        };
    }
    iPoll* poll = TCPConnection::GetPoll();
    // A thread that may block, or the shut-down: the work runs here (stopped at once when the
    // library is stopping).
    if (!poll || !Query::IsPolling() || g_stopping.load()) {
        work(g_stopping);
        return true;
    }
    Drop();
    std::unique_ptr<Job> job(new Job());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log(1, "Cannot make a pipe for work beside the event loop, running it on the loop: %s",
            strerror(errno));
        work(g_stopping);
        return true;
    }
    job->readFd = fds[0];
    job->writeFd = fds[1];
    job->step = this;
    job->poll = poll;
    job->done = done;
    job->owner = owner;
    Job* running = job.get();
    try {
        // The last thing the thread does is the wake-up: the callback joins at once.
        job->thread = std::thread([running, work] {
            work(running->stop);
            const char wake = 1;
            ssize_t written;
            do {
                written = write(running->writeFd, &wake, 1);
            } while (written < 0 && errno == EINTR);
        });
    } catch (const std::system_error& error) {
        Log(1, "Cannot start a thread for work beside the event loop, running it on the loop: %s",
            error.what());
        CloseIfOpen(job->readFd);
        CloseIfOpen(job->writeFd);
        work(g_stopping);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_jobs.insert(running);
    }
    m_job = std::move(job);
    poll->Monitor(running->readFd, PollRead, &OffLoopStep::OnReady, running);
    return false;
}

void OffLoopStep::OnReady(void* arg, int /*fd*/) {
    Job* job = static_cast<Job*>(arg);
    if (job->ended) return;
    EndJob(*job);
    OffLoopStep* step = job->step;
    const DoneCallback done = job->done;
    void* owner = job->owner;
    // The callback may start the next work on this step.
    step->m_job.reset();
    done(owner);
}

bool OffLoopStep::IsWaiting() const {
    return m_job && !m_job->ended;
}

void OffLoopStep::Drop() {
    if (!m_job) return;
    m_job->stop = true;
    EndJob(*m_job);
    m_job.reset();
}

void OffLoopStep::StopAll() {
    g_stopping = true;
    std::vector<Job*> jobs;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        jobs.assign(g_jobs.begin(), g_jobs.end());
    }
    for (Job* job : jobs) job->stop = true;
    for (Job* job : jobs) EndJob(*job);
}

void OffLoopStep::AllowRuns() {
    g_stopping = false;
}

bool OffLoopStep::Stopping() {
    return g_stopping.load();
}

void OffLoopStep::SetStartHook(StartHook hook, void* arg) {
    g_startHookArg = arg;
    g_startHook = hook;
}

}  // namespace Orvex
