// The file module's start-up and shut-down hooks and the exported file lookups. Each function
// checks its arguments and "EnableMd5" and hands the work to an Md5FileTask.

#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "engine/RunLookup.h"
#include "file/LocalFileDigest.h"
#include "file/Md5FileCache.h"
#include "file/Md5FileTask.h"
#include "orvex/FileLookup.h"

namespace Orvex {

namespace {

bool Md5On() {
    return Configuration::Instance().Md5Enabled();
}

}  // namespace

bool InitializeMd5() {
    if (!Md5On()) return true;
    return Md5FileCache::Instance().Init();
}

void ShutdownMd5() {
    if (Md5On()) Md5FileCache::Instance().Shutdown();
}

bool GetMd5FileInfo(Md5FileInformation* records, unsigned count, Md5FileCallback callback) {
    if (!records || count == 0 || !Md5On()) return false;
    return RunLookupTask<Md5FileTask>(callback != nullptr, records, count, callback);
}

bool GetLocalFileMd5FileInfo(const char* const* paths, Md5FileInformation* records, unsigned count,
                             Md5FileCallback callback) {
    if (!paths || !records || !Md5On()) return false;
    for (unsigned i = 0; i < count; ++i) {
        // The record's digest is replaced or cleared, so a record used before never gets the
        // verdict of its earlier file.
        if (!DigestLocalFile(paths[i], records[i].md5)) records[i].status = StatusInvalid;
    }
    return GetMd5FileInfo(records, count, callback);
}

}  // namespace Orvex
