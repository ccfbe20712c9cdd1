#include "file/LocalFileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "orvex/Log.h"

namespace Orvex {

namespace {

// Bytes read at a time: large reads keep the system calls out of the digest's way. On the heap,
// since host threads may have small stacks.
constexpr size_t kReadBytes = 64 * 1024;

// Closes the descriptor on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

bool Digest(const char* path, char* md5) {
    if (!path) {
        Log(2, "GetMd5FileData: No file name given");
        return false;
    }
    // Without O_NONBLOCK opening a named pipe would wait for a writer.
    FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        Log(2, "GetMd5FileData: Cannot open file %s for reading: %s", path, strerror(errno));
        return false;
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        Log(2, "GetMd5FileData: Cannot read file %s: %s", path, strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        Log(2, "GetMd5FileData: %s is not a regular file", path);
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kReadBytes]);
    if (!buffer) {
        Log(2, "GetMd5FileData: No memory to read file %s", path);
        return false;
    }
    MD5_CTX ctx;
    MD5_Init(&ctx);
    for (;;) {
        const ssize_t got = read(file.get(), buffer.get(), kReadBytes);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            Log(2, "GetMd5FileData: Cannot read file %s: %s", path, strerror(errno));
            return false;
        }
        MD5_Update(&ctx, buffer.get(), static_cast<size_t>(got));
    }
    md5_context_to_string(&ctx, md5);
    return true;
}

}  // namespace

bool DigestLocalFile(const char* path, char* md5) {
    if (Digest(path, md5)) return true;
    md5[0] = '\0';
    return false;
}

}  // namespace Orvex
