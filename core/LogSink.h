// Where syslog-mode lines go. The library passes them to vsyslog; tests replace the sink to see
// the priorities without a system logger.
#ifndef ORVEX_CORE_LOGSINK_H
#define ORVEX_CORE_LOGSINK_H

#include <cstdarg>

namespace Orvex {

using SyslogSink = void (*)(int priority, const char* format, va_list args);

// Installs a sink for syslog mode; null restores vsyslog. Returns the previous sink.
SyslogSink SetSyslogSink(SyslogSink sink);

// Bytes at which a log file opened by OpenLogFile is moved aside and started anew.
constexpr long long kLogRotateBytes = 5LL * 1024 * 1024;

}  // namespace Orvex

#endif
