// A one-way stop signal that poll() can wait on, so a destructor can end a peer thread's wait.
// Owned by the peer or fixture that runs the threads; Signal() and IsSet() are safe from any
// thread.
#ifndef ORVEX_TESTS_SUPPORT_STOPEVENT_H
#define ORVEX_TESTS_SUPPORT_STOPEVENT_H

namespace OrvexTest {

class StopEvent {
  public:
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    // Once signalled, fd() stays readable for good.
    void Signal();
    bool IsSet() const;
    int fd() const { return m_fd; }
    // Waits up to `ms` milliseconds; false when the event was signalled first.
    bool Sleep(int ms) const;

  private:
    int m_fd;
};

}  // namespace OrvexTest

#endif
