// Fetches one file by HTTP or HTTPS GET into a local path, on a connection of its own, and calls
// back exactly once with the outcome. The file appears under its name only when whole. Owned by
// the task manager once submitted; used by one thread at a time (a worker, the submitting
// thread, or the host's loop thread in event mode). On the host's loop the finished file is
// flushed and renamed beside the loop, which a flush on flash would otherwise hold up.
#ifndef ORVEX_ENGINE_DOWNLOADFILETASK_H
#define ORVEX_ENGINE_DOWNLOADFILETASK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/StagedFile.h"
#include "engine/HttpFetchTask.h"
#include "engine/OffLoopStep.h"

namespace Orvex {

class DownloadFileTask : public HttpFetchTask {
  public:
    typedef void (*Callback)(const char* filePath, void* context, bool success);

    static constexpr size_t kChunkBytes = 32768;

    DownloadFileTask(const std::string& filePath, const std::string& url, void* context,
                     Callback callback);
    ~DownloadFileTask() override;

    bool DoNetwork() override;
    bool OnRead() override;
    void OnError() override;

  private:
    // Calls back once and completes the task, which may be gone when this returns.
    bool Finish(bool success);
    // Commits the whole file (beside the loop in event mode), then finishes; the task may be
    // gone when this returns.
    bool Complete();
    bool FinishCommit();
    static void CommitDoneCallback(void* task);

    // The file being written, shared with its commit beside the loop.
    struct Output {
        StagedFile file;
        bool committed = false;
    };

    std::string m_file;
    void* m_context;
    Callback m_callback;
    uint32_t m_remaining;
    bool m_headerRead;
    std::shared_ptr<Output> m_output;
    char m_chunk[kChunkBytes];
    // Last: dropped, its thread joined, before the file goes.
    OffLoopStep m_commit;
};

}  // namespace Orvex

#endif
