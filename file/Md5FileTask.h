// One batch of file lookups by MD5 digest: answers what the file cache knows, asks the service
// for the other valid digests in one "getinfo" request (whatever "CloudLookups" says), caches
// every verdict that answered a record, and calls the host back once. Owned by the task manager
// (queued) or the caller's stack (synchronous); used by one thread at a time.
#ifndef ORVEX_FILE_MD5FILETASK_H
#define ORVEX_FILE_MD5FILETASK_H

#include <cstdint>

#include "engine/BatchTask.h"
#include "file/Md5FileQuery.h"
#include "orvex/FileLookup.h"

namespace Orvex {

class Md5FileTask : public BatchTask<Md5FileInformation, Md5FileQuery> {
  public:
    Md5FileTask(Md5FileInformation* records, uint32_t count, Callback callback);

    bool DoLocal() override;

    // Whether the field holds exactly 32 hexadecimal digits before its NUL; the cache keys are
    // read from such digits, so nothing else may reach it or the service.
    static bool IsDigest(const char (&md5)[kMd5TextBytes]);

  protected:
    void ReadResults() override;
    void CountRecords() override { CountCloudAndCache(&Task::IncrementFileMd5); }
    void CountNetworkQuery() override { Task::IncrementNet(); }
    bool AsksOnlyWithCloudLookups() const override { return false; }
};

}  // namespace Orvex

#endif
