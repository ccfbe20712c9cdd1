// Internal helpers around the exported MD5 functions (include/orvex/Md5.h): key parsing shared
// with the hash cache's text keys. Stateless and safe from any thread.
#ifndef ORVEX_CORE_MD5_H
#define ORVEX_CORE_MD5_H

#include <string>

#include "orvex/Md5.h"

namespace Orvex {

// Reads a key from a text digest without changing it: word 0 from digits 1-16, word 1 from
// digits 17-32. Each half stops at its sixteenth digit, at the first character that is not a
// hexadecimal digit or at the end of the text; an empty half is 0. Never reads past the NUL.
void Md5TextToKey(const char* text, Md5Key* key);

// Whether the n characters at text are all hexadecimal digits of either case (true for n 0).
// Text keys are made of such digits; anything else reads as part of another key.
bool AreHexDigits(const char* text, size_t n);

// The MD5 of a file's bytes as text into computed (kMd5TextBytes), so that one reading of a file
// can be compared with several sums; false (logged) when the file cannot be read. Defined with
// VerifyChecksum, which is the two in one.
bool FileMd5Text(const std::string& path, char* computed);
// True when md5 is the text digest computed (of either case); otherwise logged as
// VerifyChecksum logs it.
bool ChecksumMatches(const std::string& path, const std::string& md5, const char* computed);

}  // namespace Orvex

#endif
