/*
 * Builds paths in the configured database directory and lists, makes, removes, measures and
 * checksums files. Failures come back as false, or as 0 for a size. VerifyChecksum chains two
 * steps, hashing a file to text and comparing that text, so one hash can also be tested against
 * several expected sums.
 */
#include "orvex/FileUtil.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/Configuration.h"
#include "core/Md5.h"
#include "core/StringUtil.h"
#include "orvex/Log.h"

namespace Orvex {
namespace {

constexpr size_t kChecksumReadBytes = 4096;
constexpr size_t kMd5TextDigits = kMd5TextBytes - 1;

// Closes a directory listing or a file on every path out of a function.
struct DirCloser {
    DIR* dir;
    ~DirCloser() { closedir(dir); }
};
struct FileCloser {
    FILE* file;
    ~FileCloser() { fclose(file); }
};

}  // namespace

std::string DbDir() {
    return Configuration::Instance().GetDatabaseDirectory();
}

std::string DbPath(const std::string& name) {
    // A directory that already ends in '/' gets no second one.
    std::string path = DbDir();
    // With no directory set the name stays relative; a lone '/' would move it to the root.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

// Names are appended, and the result tells whether the list ends up non-empty, so start with an
// empty one. A directory that cannot be opened gives false even when create has just made it.
bool GetFileList(const char* directory, std::vector<std::string>& names, bool create) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) {
        if (create) MakeDirectory(directory);
        return false;
    }
    DirCloser closer{dir};
    while (const struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    return !names.empty();
}

bool MakeDirectory(const char* path) {
    Log(4, "MakeDirectory(%s)", path);
    if (mkdir(path, 0777) == 0 || errno == EEXIST) return true;
    Log(1, "Cannot create directory %s: %s", path, strerror(errno));
    return false;
}

bool RemoveFile(const char* path) {
    Log(5, "RemoveFile(%s)", path);
    if (unlink(path) == 0) return true;
    Log(1, "Error unlinking file %s: %s", path, strerror(errno));
    return false;
}

bool RemoveFile(const std::string& path) {
    return RemoveFile(path.c_str());
}

bool FileMd5Text(const std::string& path, char* computed) {
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        Log(1, "VerifyChecksum: Cannot open file %s for reading: %s", path.c_str(),
            strerror(errno));
        return false;
    }
    FileCloser closer{file};
    MD5_CTX ctx;
    MD5_Init(&ctx);
    unsigned char chunk[kChecksumReadBytes];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) MD5_Update(&ctx, chunk, got);
    // fread returns 0 at the end and on an error alike; without this test a partly read file would
    // pass off a partial sum as its own.
    if (ferror(file)) {
        Log(1, "VerifyChecksum: Cannot read file %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    md5_context_to_string(&ctx, computed);
    return true;
}

bool ChecksumMatches(const std::string& path, const std::string& md5, const char* computed) {
    // An empty or shortened sum counts as a mismatch, so a missing one fails the check.
    if (md5.size() != kMd5TextDigits || StrICmp(md5.c_str(), computed) != 0) {
        Log(2, "VerifyChecksum: checksum error for %s: %s != %s", path.c_str(), md5.c_str(),
            computed);
        return false;
    }
    return true;
}

bool VerifyChecksum(const char* path, const char* md5) {
    char computed[kMd5TextBytes];
    return FileMd5Text(path, computed) && ChecksumMatches(path, md5, computed);
}

bool VerifyChecksum(const std::string& path, const std::string& md5) {
    return VerifyChecksum(path.c_str(), md5.c_str());
}

int64_t GetFileSize(FILE* file) {
    struct stat status;
    if (file == nullptr) {
        // No system call has set errno for a null file, so this gives the log line below its
        // reason.
        errno = EBADF;
    } else if (fstat(fileno(file), &status) == 0) {
        return status.st_size;
    }
    Log(1, "Cannot stat file: %s", strerror(errno));
    return 0;
}

}  // namespace Orvex
