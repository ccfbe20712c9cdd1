// Where the database update cycles put a download, or the file a patch makes, before it is
// verified: beside its final name in the database directory, with a suffix of its own, so that a
// bad or cut-short file never replaces a good one (also one of the same name in use) and no name
// from the service can be taken for a staged file. Stateless apart from the configured directory
// and the process-wide set of claimed names (locked); safe from any thread.
#ifndef ORVEX_CORE_STAGEDDOWNLOAD_H
#define ORVEX_CORE_STAGEDDOWNLOAD_H

#include <string>
#include <vector>

#include "core/DbUpdate.h"

namespace Orvex {

class StagedDownload {
  public:
    static constexpr const char* kSuffix = ".download";
    // After kSuffix: the output of the patch program, checked before it takes its name.
    static constexpr const char* kPatchedSuffix = ".patched";

    // The staging path of the item named name.
    static std::string Path(const std::string& name);
    // Where the patch program writes the file named name; no download ever lands there.
    static std::string PatchedPath(const std::string& name);
    // UpdateName::IsSafe, not a name that holds kSuffix and not the directory's lock file;
    // otherwise logs why, naming what the file is for.
    static bool IsUsable(const std::string& name, const char* what);
    // A staged download or the temporary file of one in progress: a name that holds kSuffix.
    // Discovery of database files leaves these alone.
    static bool IsStaged(const std::string& name);
    // True when every item's name is usable; the first that is not is logged.
    static bool AllUsable(const std::vector<UpdateData>& items, const char* what);
    // Renames the staged file of name to its own name, replacing a file of that name; false
    // (logged, the staged file deleted) when that fails. Only for a verified download.
    static bool Commit(const std::string& name);
    // Puts the checked file at staged under path, replacing a file of that name: flushed to disk
    // before the rename and the directory after it, so that a power cut leaves either the old
    // file or the whole new one under the name. False (logged, staged deleted) on failure.
    static bool Install(const std::string& staged, const std::string& path);
    // Install for a file already flushed (FlushFile, on a thread that may wait for the disk):
    // the rename and the flush of the directory.
    static bool InstallFlushed(const std::string& staged, const std::string& path);
    // Flushes the file's data to disk, for a file that another step renames; false (logged) on
    // failure.
    static bool FlushFile(const std::string& path);
    // Deletes the staged files of the list's downloaded items that are still on disk.
    static void Discard(const std::vector<UpdateData>& items);
    // Deletes the file when it exists; a failed deletion is logged.
    static void RemoveIfPresent(const std::string& path);
    static bool Exists(const std::string& path);

    // Deletes every staging file of the database directory (a staged download, the temporary
    // file of one, a patch output) whose name no running cycle has claimed: what a crash or a
    // power cut left behind. Logs what it deletes.
    static void RemoveLeftovers();
    // The name whose staging files name is one of; empty when name is none of kSuffix,
    // kSuffix ".part.<pid>.<n>" or kSuffix kPatchedSuffix after a name.
    static std::string StagedBase(const std::string& name);
};

// The names under which one update cycle has staging files on disk, so that RemoveLeftovers
// (the start-up of either cycle) never deletes a file a running download or patch is writing.
// Owned by a manager and used by its steps, one thread at a time.
class StagingClaims {
  public:
    StagingClaims() = default;
    ~StagingClaims() { Clear(); }
    StagingClaims(const StagingClaims&) = delete;
    StagingClaims& operator=(const StagingClaims&) = delete;

    // Before the first staging file of name is made.
    void Add(const std::string& name);
    // Once the cycle has ended and its staging files are gone.
    void Clear();
    static bool IsClaimed(const std::string& name);

  private:
    std::vector<std::string> m_names;
};

}  // namespace Orvex

#endif
