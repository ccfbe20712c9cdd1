#include "core/StagedDownload.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/UpdateName.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"

namespace Orvex {

std::string StagedDownload::Path(const std::string& name) {
    return DbPath(name) + kSuffix;
}

bool StagedDownload::IsUsable(const std::string& name, const char* what) {
    if (!UpdateName::IsSafe(name, what)) return false;
    if (IsStaged(name)) {
        Log(1, "Refusing %s \"%s\" from the update service: it holds \"%s\"", what, name.c_str(),
            kSuffix);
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

}  // namespace Orvex
