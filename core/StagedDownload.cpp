#include "core/StagedDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/DbDirectoryLock.h"
#include "core/UpdateName.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// What StagedFile puts after the staging path while a download is written.
const char kPartMark[] = ".part.";

// The names claimed by running cycles, one entry per claim.
std::mutex g_claimsLock;
std::vector<std::string>& Claimed() {
    static std::vector<std::string> names;
    return names;
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<pid>.<n>" as StagedFile writes it.
bool IsPartSerial(const std::string& text) {
    size_t dot = text.find('.');
    return dot != std::string::npos && AllDigits(text.substr(0, dot)) &&
           AllDigits(text.substr(dot + 1));
}

// Flushes what is written to path (a file, or a directory's entries) to disk.
bool Flush(const std::string& path, int flags, const char* what) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        Log(1, "Cannot open %s %s to flush it: %s", what, path.c_str(), strerror(errno));
        return false;
    }
    bool flushed = fsync(fd) == 0;
    int error = errno;
    close(fd);
    if (!flushed) Log(1, "Cannot flush %s %s: %s", what, path.c_str(), strerror(error));
    return flushed;
}

}  // namespace

std::string StagedDownload::Path(const std::string& name) {
    return DbPath(name) + kSuffix;
}

std::string StagedDownload::PatchedPath(const std::string& name) {
    return Path(name) + kPatchedSuffix;
}

bool StagedDownload::IsUsable(const std::string& name, const char* what) {
    if (!UpdateName::IsSafe(name, what)) return false;
    if (IsStaged(name)) {
        Log(1, "Refusing %s \"%s\" from the update service: it holds \"%s\"", what, name.c_str(),
            kSuffix);
        return false;
    }
    // Replaced by a rename, the lock would no longer keep a second library out.
    if (name == DbDirectoryLock::kFileName) {
        Log(1, "Refusing %s \"%s\" from the update service: it is the directory's lock file", what,
            name.c_str());
        return false;
    }
    return true;
}

bool StagedDownload::IsStaged(const std::string& name) {
    return name.find(kSuffix) != std::string::npos;
}

bool StagedDownload::AllUsable(const std::vector<UpdateData>& items, const char* what) {
    for (const UpdateData& item : items) {
        if (!IsUsable(item.name, what)) return false;
    }
    return true;
}

bool StagedDownload::Commit(const std::string& name) {
    const std::string staged = Path(name);
    const std::string path = DbPath(name);
    if (rename(staged.c_str(), path.c_str()) != 0) {
        Log(1, "Cannot rename %s to %s: %s", staged.c_str(), path.c_str(), strerror(errno));
        RemoveIfPresent(staged);
        return false;
    }
    return true;
}

bool StagedDownload::FlushFile(const std::string& path) {
    return Flush(path, O_RDONLY, "file");
}

bool StagedDownload::Install(const std::string& staged, const std::string& path) {
    if (!Flush(staged, O_RDONLY, "file")) {
        RemoveIfPresent(staged);
        return false;
    }
    return InstallFlushed(staged, path);
}

bool StagedDownload::InstallFlushed(const std::string& staged, const std::string& path) {
    if (rename(staged.c_str(), path.c_str()) != 0) {
        Log(1, "Cannot rename %s to %s: %s", staged.c_str(), path.c_str(), strerror(errno));
        RemoveIfPresent(staged);
        return false;
    }
    // The name is in place once the directory is on disk; a failure here is logged and the
    // file is used all the same (the rename has happened).
    Flush(DbDir(), O_RDONLY | O_DIRECTORY, "directory");
    return true;
}

void StagedDownload::Discard(const std::vector<UpdateData>& items) {
    // Only downloaded items have a staged file, and only usable names were downloaded.
    for (const UpdateData& item : items) {
        if (item.downloaded && !item.applied) RemoveIfPresent(Path(item.name));
    }
}

void StagedDownload::RemoveIfPresent(const std::string& path) {
    if (Exists(path)) RemoveFile(path);
}

bool StagedDownload::Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::string StagedDownload::StagedBase(const std::string& name) {
    size_t at = name.find(kSuffix);
    if (at == std::string::npos || at == 0) return std::string();
    const std::string rest = name.substr(at + strlen(kSuffix));
    const bool staged = rest.empty() || rest == kPatchedSuffix ||
                        (rest.compare(0, strlen(kPartMark), kPartMark) == 0 &&
                         IsPartSerial(rest.substr(strlen(kPartMark))));
    return staged ? name.substr(0, at) : std::string();
}

void StagedDownload::RemoveLeftovers() {
    std::vector<std::string> names;
    GetFileList(DbDir().c_str(), names, false);
    for (const std::string& name : names) {
        const std::string base = StagedBase(name);
        if (base.empty() || StagingClaims::IsClaimed(base)) continue;
        Log(3, "Removing %s, left by an update that did not complete", name.c_str());
        RemoveFile(DbPath(name));
    }
}

void StagingClaims::Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_claimsLock);
    m_names.push_back(name);
    Claimed().push_back(name);
}

void StagingClaims::Clear() {
    std::lock_guard<std::mutex> lock(g_claimsLock);
    std::vector<std::string>& claimed = Claimed();
    for (const std::string& name : m_names) {
        auto at = std::find(claimed.begin(), claimed.end(), name);
        if (at != claimed.end()) claimed.erase(at);
    }
    m_names.clear();
}

bool StagingClaims::IsClaimed(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_claimsLock);
    const std::vector<std::string>& claimed = Claimed();
    return std::find(claimed.begin(), claimed.end(), name) != claimed.end();
}

}  // namespace Orvex
