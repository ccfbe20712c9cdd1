#include "core/StagedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "orvex/Log.h"

namespace Orvex {

namespace {

// A name left behind by a process that died mid-download is skipped, never reused.
constexpr int kNameAttempts = 100;
// Mode for the new file before the umask, as fopen gives it.
constexpr mode_t kNewFileMode = 0666;

std::atomic<unsigned> g_serial(0);

}  // namespace

StagedFile::~StagedFile() {
    Discard();
}

bool StagedFile::Open(const std::string& target) {
    Discard();
    m_target = target;
    m_error = 0;
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        m_temporary = target + ".part." + std::to_string(getpid()) + "." +
                      std::to_string(g_serial.fetch_add(1));
        m_fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (m_fd != -1) return true;
        error = errno;
    }
    m_temporary.clear();
    Log(1, "Could not open file %s for writing: %s", target.c_str(), strerror(error));
    return false;
}

bool StagedFile::Write(const void* data, size_t length) {
    if (m_fd == -1) {
        m_error = EBADF;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t count = write(m_fd, bytes, length);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            m_error = count < 0 ? errno : EIO;
            return false;
        }
        bytes += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

bool StagedFile::Commit() {
    if (m_fd == -1) return false;
    // On disk before the rename, so that a power cut cannot leave an empty file under the name.
    const char* step = "flush";
    bool ok = fsync(m_fd) == 0;
    int error = errno;
    if (close(m_fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    m_fd = -1;
    if (ok) {
        step = "rename";
        ok = rename(m_temporary.c_str(), m_target.c_str()) == 0;
        error = errno;
    }
    if (!ok) {
        Log(1, "Could not complete file %s (%s): %s", m_target.c_str(), step, strerror(error));
        Discard();
        return false;
    }
    m_temporary.clear();
    return true;
}

void StagedFile::Discard() {
    if (m_fd != -1) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_temporary.empty()) return;
    if (unlink(m_temporary.c_str()) != 0)
        Log(1, "Error removing file %s: %s", m_temporary.c_str(), strerror(errno));
    m_temporary.clear();
}

}  // namespace Orvex
