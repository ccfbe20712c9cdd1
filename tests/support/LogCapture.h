// Captures what the process-wide logger writes during one test, and puts the logger back as it
// found it: the previous stream and level, syslog mode off. Used on the test's own thread.
#ifndef ORVEX_TESTS_SUPPORT_LOGCAPTURE_H
#define ORVEX_TESTS_SUPPORT_LOGCAPTURE_H

#include <cstdio>
#include <string>

namespace OrvexTest {

class LogCapture {
  public:
    // Sends the log to a private temporary stream at the given level.
    explicit LogCapture(int level = 5);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written to the captured stream so far.
    std::string Text() const;
    // Points the logger at the captured stream again (after a test changed the destination).
    void Resume();

  private:
    FILE* m_stream;
    FILE* m_previous;
    int m_previousLevel;
};

}  // namespace OrvexTest

#endif
