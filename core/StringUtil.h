// Small C-string helpers with explicit bounds.
#ifndef ORVEX_CORE_STRINGUTIL_H
#define ORVEX_CORE_STRINGUTIL_H

#include <cstddef>

namespace Orvex {

// Copies at most n characters, stopping after the NUL; returns the position of the copied NUL, or
// destination + n (unterminated) when n characters held none.
char* CopyStringN(char* destination, const char* source, size_t n);
// Case-insensitive comparison of ASCII letters: 0 when equal, else the sign of the difference.
int StrICmp(const char* a, const char* b);
// Lower-cases 'A'..'Z' in place, looking at no more than n characters.
void ToLowerN(char* text, size_t n);
// Copies at most size - 1 characters and always terminates (when size > 0); returns a pointer to
// the terminator.
char* SafeStrCopy(char* destination, const char* source, size_t size);

}  // namespace Orvex

#endif
