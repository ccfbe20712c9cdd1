#include "tests/support/CapturedLog.h"

#include <unistd.h>

#include <stdexcept>

#include "orvex/Log.h"

namespace OrvexTest {

CapturedLog::CapturedLog(int level) : m_stream(tmpfile()), m_previous(nullptr) {
    if (!m_stream) throw std::runtime_error("tmpfile failed");
    m_previousLevel = Orvex::LogLevel();
    Orvex::SetLogLevel(level);
    m_previous = Orvex::SetLogOutput(m_stream);
}

CapturedLog::~CapturedLog() {
    // "stderr" makes the logger close a file that the test opened through it and leaves streams
    // that the test handed over alone.
    Orvex::OpenLogFile("stderr");
    Orvex::SetLogOutput(m_previous);
    Orvex::SetLogLevel(m_previousLevel);
    fclose(m_stream);
}

std::string CapturedLog::Text() const {
    // A log line is one locked write; reading the file back needs no lock of its own.
    fflush(m_stream);
    std::string text;
    rewind(m_stream);
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, m_stream)) > 0) text.append(chunk, got);
    fseek(m_stream, 0, SEEK_END);
    return text;
}

size_t CapturedLog::Count(const std::string& part) const {
    std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void CapturedLog::Clear() {
    fflush(m_stream);
    if (ftruncate(fileno(m_stream), 0) == 0) rewind(m_stream);
}

void CapturedLog::Resume() {
    Orvex::OpenLogFile("stderr");
    Orvex::SetLogOutput(m_stream);
}

}  // namespace OrvexTest
