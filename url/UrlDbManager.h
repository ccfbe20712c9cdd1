// Keeps the local URL database current in update cycles: ask, download, verify, patch, load,
// merge RTU files, delete superseded files. A process-wide singleton that lives until exit. A
// cycle starts only by an atomic test-and-set of the active flag and each step runs on the thread
// that completed the one before, so the lists are used by one thread at a time; any thread may
// start a cycle. Shutdown only once the task manager and the thread pool have stopped.
#ifndef ORVEX_URL_URLDBMANAGER_H
#define ORVEX_URL_URLDBMANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DbUpdate.h"
#include "core/RtuSequence.h"
#include "core/StagedDownload.h"
#include "core/StepLoop.h"
#include "engine/OffLoopStep.h"
#include "engine/PatchStep.h"
#include "url/UrlDownloadContext.h"

namespace Orvex {

class UrlDb;

class UrlDbManager {
  public:
    static UrlDbManager& Instance();

    // Start-up cycle: asks for the current files, loads the named database when it is already
    // on disk and sound, otherwise downloads it. Does nothing while a cycle is active.
    void LoadExisting();
    // Update cycle from the version in use. Does nothing while a cycle is active.
    void CheckForUpdate();
    // Ends a cycle that the library's shut-down cut short (its step was dropped without calling
    // back), so that the next start can run cycles again.
    void Shutdown();
    bool IsActive() const { return m_active.load(); }

    // The steps of a cycle, each called from the completion of the step before it. LoadCurrent
    // returns false when it has ended the cycle.
    bool LoadCurrent(DbUpdate& update);
    void Update(DbUpdate& update);
    void DownloadUpdates();
    void DownloadComplete(const char* path, UrlDownloadContext& context, bool success);
    // Makes the new full database file from a verified list; its name goes to name. The file
    // stays at its staging path until InstallFiles has checked and loaded it. False also
    // while a patch runs on the host's loop (PatchWaiting), whose completion goes on with it.
    bool ApplyUpdates(std::vector<UpdateData>& list, std::string& name);
    bool PatchWaiting() const { return m_patchStep.IsWaiting(); }
    // Deletes every full database file but name.
    void RemoveOldVersion(const std::string& name);
    // Ends the cycle: empties both pending lists and clears the active flag. The one place
    // where the flag is cleared.
    void Reset();
    // True only when the file at path is the database in use afterwards; with installAs, the
    // file is renamed to that path once it has loaded, and is in use under it. With whole, a
    // file without exactly the records its header announces is refused.
    bool LoadDatabase(const std::string& path, const std::string& installAs = std::string(),
                      bool whole = false);
    bool LoadRtuFile(const std::string& path, int32_t version);
    bool UpdateRtus();

    // Where a download of the named item lands before it is verified: beside its final name, so
    // that a bad download never replaces a good file.
    static std::string StagingPath(const std::string& name);

    static void CheckExistingCallback(DbUpdate* update);
    static void CheckForUpdateCallback(DbUpdate* update);
    static void DownloadUpdateCallback(const char* path, void* context, bool success);
    // The patch program that ran on the host's loop has ended.
    static void PatchDoneCallback(void* owner, PatchProgram::Outcome outcome);
    // The sums, and the check and reading of the new database, that ran beside the host's loop
    // have ended.
    static void VerifyDoneCallback(void* owner);
    static void ReadDoneCallback(void* owner);
    static void InUseCheckedCallback(void* owner);

  private:
    UrlDbManager() = default;
    UrlDbManager(const UrlDbManager&) = delete;
    UrlDbManager& operator=(const UrlDbManager&) = delete;

    // The atomic test-and-set that starts a cycle; false when one is active.
    bool BeginCycle();
    // Asks the service with the version in use (logged with logVersion); the answer goes to
    // callback.
    void SubmitQuery(void (*callback)(DbUpdate*), bool logVersion);
    // One step of DownloadUpdates: the next download, or the database and RTU steps.
    void NextStep();
    // Takes the answer's lists; false (the cycle ended) when a database file name is not safe
    // to write.
    bool TakeLists(DbUpdate& update);
    // Starts the download of one pending item.
    void Fetch(const UpdateData& item, int32_t index, bool database);
    // The database step once every file is downloaded; true when the new database is in use.
    // Resumed by the step after each piece of work beside the host's loop.
    bool InstallFiles();
    // Computes the MD5 of each downloaded file that the list uses once (beside the host's loop
    // in event mode) and checks it against the download's sum and, for a full file, the sum of
    // the database file; a file that differs is deleted. False while the work runs beside the
    // loop.
    bool StartVerify();
    // Takes what StartVerify found: m_verify becomes Sound or Unsound.
    void TakeVerify();
    // Checks the staged file (a made file against its sum, flushed to disk) and reads its
    // database into m_read, beside the host's loop in event mode; false while it runs there.
    bool StartRead(const std::string& staged, bool full, bool whole);
    // Puts a database read in place under installAs; false (logged) when it is not.
    bool InstallDatabase(std::shared_ptr<UrlDb> database, const std::string& path,
                         const std::string& installAs);
    // A patch program or work beside the loop is still to call the cycle back.
    bool Waiting() const;
    // Applies the patch parts of the list one after another, starting from the database in
    // use, each into a staged file; the name of the final file goes to name. Each part ends
    // applied or failed, so that a chain resumed after a part on the loop goes on from there.
    bool ApplyPatches(std::vector<UpdateData>& list, std::string& name);
    // Ends the part that ran: applied on status 0 (the file it started from goes unless it is
    // the database in use), failed otherwise.
    void FinishPart(PatchProgram::Outcome outcome);
    // Ends a chain that failed: its staged files go and, unless the library is shutting down,
    // the next check asks for a full database. False.
    bool ChainFailed(std::vector<UpdateData>& list, std::string& name);
    // Deletes the staged downloads of the list that are still on disk.
    static void DiscardStaged(const std::vector<UpdateData>& list);
    // The RTU step begins from the RTU version in use: the items at or below it go, the others
    // are put lowest number first.
    void StartRtus();
    // Logs an RTU version held below an applied item by a number missing or failed.
    void ReportRtuGap() const;
    // Verifies and loads one downloaded RTU file, taking the RTU version as far as the items
    // applied allow.
    void ProcessRtu(UpdateData& item);
    // True when the file at path is the database in use, loaded with its version.
    static bool IsInUse(const std::string& path);
    // Whether the pending full file, the database in use by its name, is that file by either
    // of the answer's digests (beside the host's loop in event mode); when it is, KeepInUse.
    // False while the sum is computed beside the loop, whose end goes on with the cycle.
    bool StartInUseCheck();
    void TakeInUseCheck();
    // When the file at path (the pending full file, sound) is the database in use: it is kept
    // with its RTU data, not loaded again, the pending files are emptied, and true.
    bool KeepInUse(const std::string& path);

    std::vector<UpdateData> m_files;  // database files of the running cycle
    std::vector<UpdateData> m_rtus;   // RTU files of the running cycle, by order
    std::atomic<bool> m_active{false};
    // DownloadUpdates as a loop, not a recursion.
    StepLoop m_steps;
    // The context of the download in flight, so that Shutdown can free one dropped unanswered.
    UrlDownloadContext* m_outstanding = nullptr;
    // The file a patch chain started from, deleted once its replacement is in use.
    std::string m_patchedSource;
    // Every file is downloaded and verified; the database step runs.
    bool m_applying = false;
    // The database in use when the chain started, and the part that runs.
    std::string m_chainInUse;
    size_t m_chainPart = 0;
    // The shut-down ended a patch program: the cycle ends without loading anything.
    bool m_stopped = false;
    // The RTU step has begun; the RTU version that its applied items reach.
    bool m_rtuStarted = false;
    RtuSequence m_rtuSequence;
    PatchStep m_patchStep;
    // The sums and the reading of a new database, beside the host's loop in event mode, and
    // what they hand over. The work holds its own references, so that Reset may wait for it.
    OffLoopStep m_offLoop;
    enum class Check { NotStarted, Running, Sound, Unsound };
    Check m_verify = Check::NotStarted;
    std::shared_ptr<std::vector<char>> m_sums;
    // What StartInUseCheck found: the file in use is the answer's.
    std::shared_ptr<bool> m_inUseCheck;
    struct ReadResult {
        bool sumDiffers = false;
        bool flushed = true;
        std::shared_ptr<UrlDb> database;  // null: it did not load
    };
    std::shared_ptr<ReadResult> m_read;
    // The names of this cycle's staging files, which a start-up sweep leaves alone.
    StagingClaims m_claims;
};

}  // namespace Orvex

#endif
