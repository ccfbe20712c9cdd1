// Files of the local database directory: paths, listing, creation, deletion, checksums, sizes.
// Stateless apart from the configured directory; safe from any thread. Failures are logged here
// with the path and the system's error text, and reported through the result; nothing throws.
#ifndef ORVEX_FILEUTIL_H
#define ORVEX_FILEUTIL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "orvex/Export.h"

namespace Orvex {

// The configured "LocalDatabaseDirectory", copied.
ORVEX_API std::string DbDir();
// name in the database directory; name alone when no directory is configured.
ORVEX_API std::string DbPath(const std::string& name);
// Appends the directory's entry names (files and subdirectories, unsorted, without "." and "..")
// to names, which is not cleared first; true when names is not empty afterwards. A directory that
// cannot be opened gives false, and is created first when create is true.
ORVEX_API bool GetFileList(const char* directory, std::vector<std::string>& names, bool create);
// Creates the last component of path; true when the directory exists afterwards.
ORVEX_API bool MakeDirectory(const char* path);
// Deletes a file; true when it was deleted.
ORVEX_API bool RemoveFile(const char* path);
ORVEX_API bool RemoveFile(const std::string& path);
// True when the file's MD5 equals md5, 32 hexadecimal digits of either case.
ORVEX_API bool VerifyChecksum(const char* path, const char* md5);
ORVEX_API bool VerifyChecksum(const std::string& path, const std::string& md5);
// The size in bytes of an open file; 0 when it cannot be had.
ORVEX_API int64_t GetFileSize(FILE* file);

}  // namespace Orvex

#endif
