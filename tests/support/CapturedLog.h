// Captures the library's log lines for one test at a chosen level, restoring the previous
// destination and level on destruction (a log file that the test opened through OpenLogFile is
// closed then, syslog mode ends). Not for concurrent use by several tests.
#ifndef ORVEX_TESTS_SUPPORT_CAPTUREDLOG_H
#define ORVEX_TESTS_SUPPORT_CAPTUREDLOG_H

#include <cstdio>
#include <string>

namespace OrvexTest {

class CapturedLog {
  public:
    explicit CapturedLog(int level = 5);
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Everything logged since construction (or the last Clear).
    std::string Text() const;
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
    // How many times part occurs.
    size_t Count(const std::string& part) const;
    void Clear();
    // Points the logger at the capture again, after the test chose another destination.
    void Resume();

  private:
    FILE* m_stream;
    FILE* m_previous;
    int m_previousLevel;
};

}  // namespace OrvexTest

#endif
