#include "core/DbDirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "orvex/FileUtil.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

std::mutex g_lock;
// The lock file held, open on the directory held; -1 when none.
int g_fd = -1;
std::string g_held;
// The directory last found held by another process, or that could not be locked: logged once.
std::string g_refused;
std::string g_unlocked;
// The families refused since their last start-up, by Family.
bool g_keptOut[2] = {false, false};

void CloseHeld() {
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    g_held.clear();
}

}  // namespace

bool DbDirectoryLock::Claim() {
    std::lock_guard<std::mutex> lock(g_lock);
    const std::string directory = DbDir();
    if (g_fd >= 0 && directory == g_held) return true;
    // The configured directory changed while stopped: the old one goes.
    CloseHeld();
    if (!directory.empty()) MakeDirectory(directory.c_str());
    const std::string path = DbPath(kFileName);
    // Not inherited by the patch program, nor by anything else the host starts.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    int error = errno;
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        close(fd);
        fd = -1;
        if (error == EWOULDBLOCK) {
            if (g_refused != directory) {
                Log(1,
                    "Database directory %s is in use by another running library (it holds %s): "
                    "this one neither updates, cleans up nor loads the local databases there, "
                    "and its lookups go to the cloud service",
                    directory.c_str(), path.c_str());
            }
            g_refused = directory;
            return false;
        }
    }
    g_refused.clear();
    if (fd < 0) {
        // A directory that cannot take the file (read-only, say) is used as it always was.
        if (g_unlocked != directory) {
            Log(2,
                "Cannot lock database directory %s with %s: %s; a second library on it would "
                "go unnoticed",
                directory.c_str(), path.c_str(), strerror(error));
        }
        g_unlocked = directory;
        return true;
    }
    g_unlocked.clear();
    g_fd = fd;
    g_held = directory;
    return true;
}

void DbDirectoryLock::Release() {
    std::lock_guard<std::mutex> lock(g_lock);
    CloseHeld();
    g_refused.clear();
    g_unlocked.clear();
    g_keptOut[0] = g_keptOut[1] = false;
}

bool DbDirectoryLock::ClaimForStartUp(Family family) {
    const bool claimed = Claim();
    std::lock_guard<std::mutex> lock(g_lock);
    g_keptOut[static_cast<int>(family)] = !claimed;
    return claimed;
}

bool DbDirectoryLock::ClaimForCheck(Family family, bool& startUp) {
    const bool claimed = Claim();
    std::lock_guard<std::mutex> lock(g_lock);
    bool& keptOut = g_keptOut[static_cast<int>(family)];
    startUp = claimed && keptOut;
    keptOut = !claimed;
    return claimed;
}

}  // namespace Orvex
