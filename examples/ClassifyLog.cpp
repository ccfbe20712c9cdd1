#include "ClassifyLog.h"

#include <OrvexSdk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace Classify {

namespace {

// A configuration is read up to this many bytes by the library; so is it here.
constexpr size_t kConfigMaxBytes = 1024 * 1024;
// Stdio buffer of the log stream: the library flushes after every line, so a line arrives whole.
constexpr size_t kLogBufferBytes = 16 * 1024;
constexpr int kShownLevel = 2;  // WARNING: errors and warnings

std::mutex g_mutex;
std::string g_partial;      // a line not yet ended
std::string g_lastProblem;  // the last warning or error, without time and level
unsigned long g_problems = 0;
unsigned long g_mark = 0;

bool SameKey(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// REQUIRES: g_mutex is held.
void Remember(const std::string& line) {
    for (const char* word : {" ERROR: ", " WARNING: "}) {
        const size_t at = line.find(word);
        if (at == std::string::npos) continue;
        g_lastProblem = line.substr(at + std::strlen(word));
        ++g_problems;
        return;
    }
}

// The log stream's write function: everything to standard error as it comes, and each whole
// line looked at.
ssize_t WriteLog(void* /*cookie*/, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(STDERR_FILENO, data + done, size - done);
        if (n <= 0) break;  // standard error closed: the lines are still remembered
        done += static_cast<size_t>(n);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_partial.append(data, size);
    size_t start = 0;
    for (size_t end; (end = g_partial.find('\n', start)) != std::string::npos; start = end + 1) {
        Remember(g_partial.substr(start, end - start));
    }
    g_partial.erase(0, start);
    return static_cast<ssize_t>(size);
}

}  // namespace

bool ConfigurationSetsLogging(const char* path) {
    std::ifstream file(path);
    std::string line;
    size_t read = 0;
    while (read < kConfigMaxBytes && std::getline(file, line)) {
        read += line.size() + 1;
        const size_t start = line.find_first_not_of(" \t\r\v\f");
        if (start == std::string::npos) continue;
        const size_t end = line.find_first_of(" \t\r\v\f=", start);
        const std::string key = line.substr(start, end == std::string::npos ? end : end - start);
        if (SameKey(key, "LogFile") || SameKey(key, "LogLevel")) return true;
    }
    return false;
}

void ShowLibraryLog() {
    cookie_io_functions_t functions = {};
    functions.write = &WriteLog;
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (!stream) {
        // Without the stream the library's lines still reach standard error; only the reasons
        // are not known.
        Orvex::OpenLogFile("stderr");
    } else {
        setvbuf(stream, nullptr, _IOFBF, kLogBufferBytes);
        // The previous stream is standard error or a log file the library had not created yet.
        Orvex::SetLogOutput(stream);
    }
    Orvex::SetLogLevel(kShownLevel);
}

void MarkLookup() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_mark = g_problems;
}

std::string Reason() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_problems != g_mark ? g_lastProblem : std::string();
}

}  // namespace Classify
