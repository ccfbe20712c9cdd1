// An iPoll for tests that records every call in order (Monitor, Remove, CreateTimer,
// DestroyTimer) and either forwards it to a real poller or lets the test fire registrations by
// hand. Safe from any thread; Fire runs the callback on the calling thread.
#ifndef ORVEX_TESTS_SUPPORT_RECORDINGPOLL_H
#define ORVEX_TESTS_SUPPORT_RECORDINGPOLL_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvex/Poll.h"

namespace OrvexTest {

class RecordingPoll : public Orvex::iPoll {
  public:
    // With an inner poller every call is also passed on to it, so a real loop drives the
    // registrations; without one, registrations fire only through Fire.
    explicit RecordingPoll(Orvex::iPoll* inner = nullptr) : m_inner(inner) {}

    int CreateTimer(int ms, Orvex::PollCallback callback, void* arg, bool periodic) override;
    void DestroyTimer(int id) override;
    void Monitor(int fd, int event, Orvex::PollCallback callback, void* arg) override;
    void Remove(int fd, int event) override;

    // The calls so far, one text each: "Monitor(7,1)", "Remove(7,2)", "CreateTimer(5,periodic)",
    // "DestroyTimer(3)".
    std::vector<std::string> Calls() const;
    // The calls with every descriptor shown as "fd", for sequences whose numbers vary.
    std::vector<std::string> CallsWithoutNumbers(int fd) const;
    void ClearCalls();

    // Whether fd has a live registration for event.
    bool IsMonitored(int fd, int event) const;
    // The number of live registrations of any descriptor.
    size_t MonitoredCount() const;
    // Runs the registered callback of fd and event (as a loop would); false when none is set.
    bool Fire(int fd, int event);
    // The descriptor of the only live registration for event, or -1.
    int OnlyMonitored(int event) const;

  private:
    Orvex::iPoll* m_inner;
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::map<std::pair<int, int>, std::pair<Orvex::PollCallback, void*>> m_live;
    int m_nextTimer = 1000;
};

}  // namespace OrvexTest

#endif
