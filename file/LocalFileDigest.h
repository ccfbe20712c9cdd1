// The MD5 digest of a local file, for the file lookups that name files instead of digests.
// Stateless; safe from any thread.
#ifndef ORVEX_FILE_LOCALFILEDIGEST_H
#define ORVEX_FILE_LOCALFILEDIGEST_H

#include "orvex/Md5.h"

namespace Orvex {

// Writes the text digest of the whole file at path into md5 (kMd5TextBytes). False, with md5
// empty and one line logged, when path is null, the file cannot be opened or read, or it is not a
// regular file (a directory would read as an empty file, a pipe could block for ever).
bool DigestLocalFile(const char* path, char* md5);

}  // namespace Orvex

#endif
