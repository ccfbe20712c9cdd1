// The process-wide logger, shared by the library and the host.
// Safe to call from any thread: every line and every change of destination is serialised.
#ifndef ORVEX_LOG_H
#define ORVEX_LOG_H

#include <cstdio>

#include "orvex/Export.h"

namespace Orvex {

// Writes one line when level <= LogLevel(); returns the characters of the message written.
ORVEX_API int Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
ORVEX_API void SetLogLevel(int level);
ORVEX_API int LogLevel();
// Replaces the destination stream and returns the previous one, which the caller then owns.
// A null stream means standard error. The logger never closes or rotates a stream given here.
ORVEX_API FILE* SetLogOutput(FILE* stream);
// "stderr", "stdout", "syslog" or a file name opened for appending; always returns 0.
ORVEX_API int OpenLogFile(const char* destination);
ORVEX_API int StringToLogLevel(const char* word);

}  // namespace Orvex

#endif
