// Where orvex_classify shows the library's log. A configuration that names no "LogFile" and no
// "LogLevel" would log nothing (the library's default level is 0), so the program then shows the
// library's warnings and errors on standard error itself, and remembers the last one as the
// reason of a lookup that fails. Safe from any thread: the library logs from its own threads.
#ifndef ORVEX_EXAMPLES_CLASSIFYLOG_H
#define ORVEX_EXAMPLES_CLASSIFYLOG_H

#include <string>

namespace Classify {

// Whether the configuration file sets "LogFile" or "LogLevel" itself (keys in any case).
bool ConfigurationSetsLogging(const char* path);

// Points the library's log at standard error, at level 2 (warnings and errors), through a
// stream that remembers the last warning or error. Call after SetConfiguration.
void ShowLibraryLog();

// Marks the start of a lookup: Reason then tells the last warning or error logged since.
void MarkLookup();
// The text of the last warning or error logged since MarkLookup, without its time and level;
// empty when there was none or the library logs elsewhere.
std::string Reason();

}  // namespace Classify

#endif
