#include "orvex/Log.h"

#include <sys/types.h>
#include <syslog.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CriticalSection.h"
#include "core/LogSink.h"
#include "core/StringUtil.h"

namespace Orvex {

namespace {

// All logger state, guarded by lock. Built by static initialisation and kept until process exit
// so that logging from other static destructors stays safe.
struct LoggerState {
    CriticalSection lock;
    // Atomic because Log tests it before taking the lock.
    std::atomic<int> level{2};
    FILE* stream = nullptr;  // null stands for standard error
    bool syslogMode = false;
    // True only while the stream is a file that OpenLogFile opened: only then is it closed,
    // rotated or renamed. A stream handed over by the host is never touched.
    bool ownsStream = false;
    // Rotation by size; off again when the file could not be moved aside, so a full file is not
    // closed and reopened for every following line.
    bool rotate = false;
    // Kept whole, so a long name can never be cut to another file's name during rotation.
    std::string fileName;
    // A log file chosen but not yet created: it is opened by the first line written, so that a
    // configuration with logging off leaves no empty file behind. Until then the previous
    // destination stays, as it does for good when the file cannot be opened.
    std::string pendingName;
    SyslogSink sink = nullptr;
};

LoggerState& State() {
    static LoggerState* state = new LoggerState();
    return *state;
}

// Forces the state into existence before main, so the lock exists before any thread logs.
const bool kStateReady = (State(), true);

FILE* Stream(const LoggerState& s) {
    return s.stream ? s.stream : stderr;
}

int SyslogPriority(int level) {
    switch (level) {
        case 1:
            return LOG_ERR;
        case 2:
            return LOG_WARNING;
        case 3:
            return LOG_INFO;
        default:
            return LOG_DEBUG;
    }
}

const char* LevelWord(int level) {
    switch (level) {
        case 1:
            return " ERROR: ";
        case 2:
            return " WARNING: ";
        case 3:
            return " INFO: ";
        case 5:
            return " TRACE: ";
        default:
            return " DEBUG: ";
    }
}

// REQUIRES: s.lock is held.
void CloseIfOwned(LoggerState& s) {
    if (s.ownsStream && s.stream && s.stream != stdout && s.stream != stderr) fclose(s.stream);
    s.ownsStream = false;
    s.rotate = false;
}

// REQUIRES: s.lock is held.
void OpenPendingFile(LoggerState& s) {
    if (s.pendingName.empty()) return;
    std::string name;
    name.swap(s.pendingName);
    FILE* file = fopen(name.c_str(), "ae");
    if (!file) return;  // the previous destination stays, as documented
    CloseIfOwned(s);
    s.stream = file;
    s.ownsStream = true;
    s.rotate = true;
    s.syslogMode = false;
    s.fileName.swap(name);
}

// REQUIRES: s.lock is held.
void RotateIfFull(LoggerState& s) {
    if (!s.rotate || !s.ownsStream || !s.stream) return;
    off_t position = ftello(s.stream);
    if (position < kLogRotateBytes) return;
    std::string oldName = s.fileName + "2";
    fclose(s.stream);
    s.stream = nullptr;
    s.ownsStream = false;
    bool moved = rename(s.fileName.c_str(), oldName.c_str()) == 0;
    FILE* reopened = fopen(s.fileName.c_str(), "ae");
    if (!reopened) {
        s.rotate = false;  // standard error from here on
        return;
    }
    s.stream = reopened;
    s.ownsStream = true;
    s.rotate = moved;
}

}  // namespace

SyslogSink SetSyslogSink(SyslogSink sink) {
    LoggerState& s = State();
    ScopedLock guard(&s.lock);
    SyslogSink previous = s.sink;
    s.sink = sink;
    return previous;
}

int Log(int level, const char* format, ...) {
    LoggerState& s = State();
    int current = s.level.load(std::memory_order_relaxed);
    // Level 0 turns logging off, also for a message that claims level 0.
    if (level > current || current <= 0) return 0;
    ScopedLock guard(&s.lock);
    OpenPendingFile(s);
    int written = 0;
    va_list args;
    va_start(args, format);
    if (s.syslogMode) {
        if (s.sink) {
            s.sink(SyslogPriority(level), format, args);
        } else {
            vsyslog(SyslogPriority(level), format, args);
        }
    } else {
        char stamp[64];
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        FILE* out = Stream(s);
        fputs(stamp, out);
        fputs(LevelWord(level), out);
        written = vfprintf(out, format, args);
        if (written < 0) written = 0;  // a failed write wrote nothing; write errors are ignored
        fputc('\n', out);
        fflush(out);
        RotateIfFull(s);
    }
    va_end(args);
    return written;
}

void SetLogLevel(int level) {
    LoggerState& s = State();
    ScopedLock guard(&s.lock);
    s.level = level;
}

int LogLevel() {
    return State().level.load(std::memory_order_relaxed);
}

FILE* SetLogOutput(FILE* stream) {
    LoggerState& s = State();
    ScopedLock guard(&s.lock);
    FILE* previous = Stream(s);
    s.stream = stream;
    s.ownsStream = false;
    s.rotate = false;
    s.syslogMode = false;
    s.fileName.clear();
    s.pendingName.clear();
    return previous;
}

int OpenLogFile(const char* destination) {
    if (!destination) return 0;
    LoggerState& s = State();
    ScopedLock guard(&s.lock);
    if (StrICmp(destination, "stderr") == 0 || StrICmp(destination, "stdout") == 0 ||
        StrICmp(destination, "syslog") == 0) {
        CloseIfOwned(s);
        s.stream = StrICmp(destination, "stdout") == 0 ? stdout : stderr;
        s.syslogMode = StrICmp(destination, "syslog") == 0;
        s.fileName.clear();
        s.pendingName.clear();
        return 0;
    }
    s.pendingName = destination;
    return 0;
}

int StringToLogLevel(const char* word) {
    static const char* const kWords[] = {"DISABLE", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
    if (!word) return 2;
    for (int i = 0; i < 6; ++i) {
        if (StrICmp(word, kWords[i]) == 0) return i;
    }
    return 2;
}

}  // namespace Orvex
