#include "tests/support/LogCapture.h"

#include <stdexcept>

#include "orvex/Log.h"

namespace OrvexTest {

LogCapture::LogCapture(int level) : m_stream(tmpfile()), m_previous(nullptr), m_previousLevel(0) {
    if (!m_stream) throw std::runtime_error("tmpfile failed");
    m_previousLevel = Orvex::LogLevel();
    m_previous = Orvex::SetLogOutput(m_stream);
    Orvex::SetLogLevel(level);
}

LogCapture::~LogCapture() {
    // "stderr" makes the logger close a file that a test opened through it, and leaves streams
    // that a test handed over alone (the test closes those).
    Orvex::OpenLogFile("stderr");
    Orvex::SetLogOutput(m_previous);
    fclose(m_stream);
    Orvex::SetLogLevel(m_previousLevel);
}

std::string LogCapture::Text() const {
    fflush(m_stream);
    std::string text;
    rewind(m_stream);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, m_stream)) > 0) text.append(buffer, got);
    fseek(m_stream, 0, SEEK_END);
    return text;
}

void LogCapture::Resume() {
    Orvex::OpenLogFile("stderr");
    Orvex::SetLogOutput(m_stream);
}

}  // namespace OrvexTest
