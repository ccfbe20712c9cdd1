#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "orvex/Log.h"
#include "orvex/Poll.h"

namespace Orvex {

namespace {

constexpr int kSelectTimeoutSeconds = 60;
constexpr int kMillisPerSecond = 1000;
constexpr long kNanosPerMilli = 1000000L;

// select() cannot watch a descriptor outside its fixed-size sets; writing one there would
// corrupt memory, so such descriptors are refused.
bool FitsSelect(int fd, const char* what) {
    if (fd >= 0 && fd < FD_SETSIZE) return true;
    Log(1, "SelectPoll: %s descriptor %d does not fit select (limit %d)", what, fd, FD_SETSIZE);
    return false;
}

struct Ready {
    int fd;
    PollCallback callback;
    void* arg;
};

}  // namespace

SelectPoll::SelectPoll()
    : running(false),
      m_serial(0),
      m_wakeFd(-1),
      m_selecting(false),
      m_looping(false),
      m_exitPending(false) {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        Log(1, "SelectPoll: cannot create wake-up descriptor: %s", strerror(errno));
    } else if (!FitsSelect(fd, "wake-up")) {
        close(fd);
    } else {
        m_wakeFd = fd;
    }
}

SelectPoll::~SelectPoll() {
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void SelectPoll::Wake() {
    if (m_wakeFd < 0) return;
    uint64_t one = 1;
    // A full counter already means a wake-up is pending, so a failed write loses nothing.
    ssize_t written = write(m_wakeFd, &one, sizeof one);
    (void)written;
}

int SelectPoll::CreateTimer(int ms, PollCallback callback, void* arg, bool periodic) {
    if (ms == 0 || callback == nullptr) return 0;
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        Log(1, "SelectPoll: cannot create timer: %s", strerror(errno));
        return 0;
    }
    if (fd == 0) {
        // A periodic timer's id is its descriptor and 0 means "no timer", so move it off 0.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (moved < 0) {
            Log(1, "SelectPoll: cannot move timer descriptor: %s", strerror(errno));
            return 0;
        }
        fd = moved;
    }
    if (!FitsSelect(fd, "timer")) {
        close(fd);
        return 0;
    }
    itimerspec spec;
    memset(&spec, 0, sizeof spec);
    spec.it_value.tv_sec = ms / kMillisPerSecond;
    spec.it_value.tv_nsec = (ms % kMillisPerSecond) * kNanosPerMilli;
    if (periodic) spec.it_interval = spec.it_value;
    // A negative interval is refused here and the timer never fires, as documented.
    timerfd_settime(fd, 0, &spec, nullptr);
    bool wake;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Timer timer(callback, arg, ms, periodic);
        timer.serial = ++m_serial;
        timers[fd] = timer;
        wake = NeedsWakeLocked();
    }
    if (wake) Wake();
    return periodic ? fd : 0;
}

void SelectPoll::DestroyTimer(int id) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = timers.find(id);
        if (it == timers.end()) return;
        close(it->first);
        timers.erase(it);
        wake = NeedsWakeLocked();
    }
    if (wake) Wake();
}

void SelectPoll::Monitor(int fd, int event, PollCallback callback, void* arg) {
    if (fd == -1 || callback == nullptr) return;
    if (event != PollRead && event != PollWrite) return;
    if (!FitsSelect(fd, "monitored")) return;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::map<int, Event>& events = event == PollRead ? readEvents : writeEvents;
        Event registration(callback, arg);
        registration.serial = ++m_serial;
        // An existing registration wins; the new one is dropped.
        if (!events.emplace(fd, registration).second) return;
        wake = NeedsWakeLocked();
    }
    if (wake) Wake();
}

void SelectPoll::Remove(int fd, int event) {
    if (fd == -1) return;
    if (event != PollRead && event != PollWrite) return;
    std::lock_guard<std::mutex> guard(m_lock);
    (event == PollRead ? readEvents : writeEvents).erase(fd);
}

bool SelectPoll::DropClosedDescriptors() {
    std::lock_guard<std::mutex> guard(m_lock);
    auto closed = [](int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; };
    bool any = false;
    for (std::map<int, Event>* events : {&readEvents, &writeEvents}) {
        for (auto it = events->begin(); it != events->end();) {
            if (closed(it->first)) {
                Log(1, "SelectPoll: dropping closed descriptor %d", it->first);
                it = events->erase(it);
                any = true;
            } else {
                ++it;
            }
        }
    }
    for (auto it = timers.begin(); it != timers.end();) {
        if (closed(it->first)) {
            Log(1, "SelectPoll: dropping closed timer descriptor %d", it->first);
            it = timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

void SelectPoll::Exit() {
    // From a callback, or while no select() waits, the loop sees the flag at its next pass. With
    // no loop running it is kept for the next one, which would otherwise never hear of it.
    bool wake;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_looping)
            running = false;
        else
            m_exitPending = true;
        wake = NeedsWakeLocked();
    }
    if (wake) Wake();
}

void SelectPoll::EventLoop() {
    bool lastPass;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        running = true;
        m_looping = true;
        lastPass = m_exitPending;
        m_exitPending = false;
    }
    std::vector<int> ready;
    bool retriedBadDescriptor = false;
    // Under the lock, so that an Exit from another thread finds the loop running or kept aside.
    auto stop = [this] {
        std::lock_guard<std::mutex> guard(m_lock);
        running = false;
        m_looping = false;
    };
    for (bool firstPass = true; running; firstPass = false) {
        if (!firstPass && lastPass) break;
        fd_set readSet;
        fd_set writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        int highest = -1;
        bool anyRead = false;
        bool anyWrite = false;
        uint64_t passSerial;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Seen under the lock: an Exit from another thread either comes before this and
            // ends the loop here, or after it and finds a select() to wake.
            if (!running) break;
            passSerial = m_serial;
            m_selecting = true;
            for (const auto& entry : timers) {
                FD_SET(entry.first, &readSet);
                anyRead = true;
                if (entry.first > highest) highest = entry.first;
            }
            for (const auto& entry : readEvents) {
                FD_SET(entry.first, &readSet);
                anyRead = true;
                if (entry.first > highest) highest = entry.first;
            }
            for (const auto& entry : writeEvents) {
                FD_SET(entry.first, &writeSet);
                anyWrite = true;
                if (entry.first > highest) highest = entry.first;
            }
        }
        if (m_wakeFd >= 0) {
            FD_SET(m_wakeFd, &readSet);
            anyRead = true;
            if (m_wakeFd > highest) highest = m_wakeFd;
        }
        timeval timeout;
        // The one pass of a loop that an earlier Exit ends looks at what is ready, no more.
        timeout.tv_sec = lastPass ? 0 : kSelectTimeoutSeconds;
        timeout.tv_usec = 0;
        int count = select(highest + 1, anyRead ? &readSet : nullptr,
                           anyWrite ? &writeSet : nullptr, nullptr, &timeout);
        const int selectError = errno;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_selecting = false;
        }
        errno = selectError;
        if (count < 0) {
            if (errno == EINTR) continue;
            // Another thread may remove and close a descriptor between building the sets and
            // select(); the next pass no longer has it. Only a registration whose descriptor is
            // really gone is dropped, so the loop never spins on it.
            // Nothing to drop means the failed set held a descriptor already removed: one more
            // pass with fresh sets settles it.
            if (errno == EBADF && (DropClosedDescriptors() || !retriedBadDescriptor)) {
                retriedBadDescriptor = true;
                continue;
            }
            Log(1, "Error in select: %s", strerror(errno));
            stop();
            return;
        }
        retriedBadDescriptor = false;
        if (m_wakeFd >= 0 && FD_ISSET(m_wakeFd, &readSet)) {
            uint64_t drained;
            ssize_t got = read(m_wakeFd, &drained, sizeof drained);
            (void)got;
        }
        if (count == 0) continue;

        // Each callback is looked up again just before its turn, so one that an earlier callback
        // of this pass removed is skipped and one added during the pass waits for the next.
        auto dispatch = [&](std::map<int, Event>& events, fd_set& set) {
            ready.clear();
            {
                std::lock_guard<std::mutex> guard(m_lock);
                for (const auto& entry : events)
                    if (FD_ISSET(entry.first, &set)) ready.push_back(entry.first);
            }
            for (int fd : ready) {
                Ready call;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    auto it = events.find(fd);
                    if (it == events.end() || it->second.serial > passSerial) continue;
                    call = Ready{fd, it->second.callback, it->second.arg};
                }
                call.callback(call.arg, call.fd);
            }
        };

        dispatch(writeEvents, writeSet);

        ready.clear();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const auto& entry : timers)
                if (FD_ISSET(entry.first, &readSet)) ready.push_back(entry.first);
        }
        for (int fd : ready) {
            Ready call;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                auto it = timers.find(fd);
                if (it == timers.end() || it->second.serial > passSerial) continue;
                uint64_t expirations;
                // Nothing to read means the expiry was already taken (re-armed or consumed).
                if (read(fd, &expirations, sizeof expirations) != sizeof expirations) continue;
                bool periodic = it->second.periodic;
                call = Ready{periodic ? fd : 0, it->second.callback, it->second.arg};
                if (!periodic) {
                    close(fd);
                    timers.erase(it);
                }
            }
            call.callback(call.arg, call.fd);
        }

        dispatch(readEvents, readSet);
    }
    stop();
}

}  // namespace Orvex
