// The reading of HTTP header fields that the service's HTTP replies and the proxy's reply to
// CONNECT share: a field matched by its name, and the strict reading of a Content-Length value.
// Pure functions over a line's bytes, safe from any thread.
#ifndef ORVEX_NET_HTTPFIELD_H
#define ORVEX_NET_HTTPFIELD_H

#include <cstdint>

namespace Orvex {

// The name of a header line [line, end), matched in full and without regard to letter case, and
// followed at once by the colon; on a match *value points past the colon and the blanks after it.
bool HeaderNamed(const char* line, const char* end, const char* name, const char** value);

// A Content-Length value [value, end): decimal digits and nothing else but blanks (CR included)
// after them. Saturates instead of wrapping, so a huge length is refused rather than shrunk.
// False for a sign, a value without digits or anything after the digits: read as 0, such a
// length would pass an empty body for the whole reply.
bool ParseLength(const char* value, const char* end, uint64_t* length);

}  // namespace Orvex

#endif
