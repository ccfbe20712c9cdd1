// Keeps the local IP database current: at start-up it loads the files already in the database
// directory, then runs update cycles (ask, download the files one at a time, verify, patch with
// xdelta3, load, fetch the RTU items into memory and install each as the new overlay).
// A process-wide singleton that lives until exit.
//
// Thread safety: a cycle starts only by an atomic test-and-set of the active flag, and each step
// runs on the thread that completed the one before. Every step, LoadExisting, ThreatMaskFile and
// Shutdown hold m_lock, a recursive lock, so that the host's calls never meet a step half-way
// on another thread while a chain of steps that runs inline (no thread pool) nests on one
// thread. Shutdown only once the task manager and the thread pool have stopped.
#ifndef ORVEX_IP_IPDBMANAGER_H
#define ORVEX_IP_IPDBMANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CriticalSection.h"
#include "core/DbUpdate.h"
#include "core/RtuSequence.h"
#include "core/StagedDownload.h"
#include "core/StepLoop.h"
#include "engine/HttpGetRequest.h"
#include "engine/OffLoopStep.h"
#include "engine/PatchStep.h"
#include "ip/IpDbFiles.h"
#include "ip/IpDownloadContext.h"

namespace Orvex {

class IpDbManager : public IpDbFiles {
  public:
    static IpDbManager& Instance();

    // Loads the current files of the directory, then starts a cycle (CheckForUpdate). The same
    // files read again keep the RTU overlay and its update number. Between two steps of a
    // running cycle it does not wait for the cycle (on the host's loop it could not): when it
    // loaded other files, the cycle sees the reload and drops its remaining RTU items, which
    // would claim what the new, empty overlay lacks; the next check asks for them again.
    void LoadExisting();
    // Starts a cycle from the version in use; does nothing while one is active.
    void CheckForUpdate();
    // Ends a cycle that the library's shut-down cut short (its step was dropped without calling
    // back) and empties the current-file set, so that the next start loads and updates again.
    void Shutdown();
    // Copies the current file name of the threat type into buffer (at most size - 1
    // characters, terminated); false for a null buffer, a size of 0 or a type without a file.
    bool ThreatMaskFile(int32_t type, char* buffer, uint32_t size);
    bool IsActive() const { return m_active.load(); }

    // The steps of a cycle, each called from the completion of the step before it.
    void Update(DbUpdate& update);
    bool UpdateRtus();
    void DownloadUpdates();
    void DownloadComplete(const char* path, IpDownloadContext& context, bool success);
    void RtuDownloadComplete(HttpGetRequest& request);
    // Computes the MD5 of every staged file once, beside the host's loop in event mode; each file
    // whose sum differs is deleted and failed. False while the sums are computed beside the
    // loop, whose completion goes on with the cycle.
    bool CheckDigests();
    // Takes the verified files into the current-file set (full files by name, patches through
    // xdelta3), each once; true when every file is done (TakenFiles counts those taken), false
    // while a patch runs on the host's loop, whose completion goes on with the rest.
    bool ApplyUpdates();
    int TakenFiles() const { return m_taken; }
    // Installs the RTU body (NUL-terminated) over a copy of the installed overlay.
    void LoadRtu(const std::vector<char>& body, UpdateData& item);
    // Ends the cycle: deletes its staged files, empties both pending lists, clears the flag.
    void Reset();

    static void CheckForUpdateCallback(DbUpdate* update);
    static void DownloadUpdateCallback(const char* path, void* context, bool success);
    static void DownloadRtuCallback(HttpGetRequest* request, bool success);
    // The patch program that ran on the host's loop has ended.
    static void PatchDoneCallback(void* owner, PatchProgram::Outcome outcome);
    // The sums, and the reading of the taken files, that ran beside the host's loop have ended.
    static void DigestsDoneCallback(void* owner);
    static void PatchCheckedCallback(void* owner);
    static void LoadDoneCallback(void* owner);

    // The name of the file that the patch `name` makes: its first four characters replaced by
    // "tq_ip" and its last three by "txt". False (logged) when the name is too short for that
    // or the result is not a usable name.
    static bool PatchTarget(const std::string& name, std::string& target);

  private:
    IpDbManager() = default;
    IpDbManager(const IpDbManager&) = delete;
    IpDbManager& operator=(const IpDbManager&) = delete;

    // One step of DownloadUpdates: the next download, or the database and RTU steps.
    // REQUIRES: m_lock held.
    void NextStep();
    // The atomic test-and-set that starts a cycle; false when one is active.
    bool BeginCycle();
    // The same files, by type, name and version.
    static bool SameFiles(const FileSet& a, const FileSet& b);
    // The RTU step's start: which pending items to fetch, in which order, from the update
    // number in use. REQUIRES: m_lock held.
    void StartRtus();
    // False (logged) when a database file's name, or the name its patch would make, is not
    // safe to write, or the patch would overwrite a current file.
    bool NamesUsable() const;
    // The current-file set's key for an item's database id; false (logged) outside 0 to 31.
    static bool TypeOf(const UpdateData& item, uint32_t& type);
    // TypeOf without the log line.
    static bool TypeKey(int32_t localdb, uint32_t& type);
    // PatchTarget's name without its checks; false for a name too short to make one.
    static bool TargetName(const std::string& name, std::string& target);
    // Leaves out the patches whose result is already their own type's current file: the type
    // holds that version (a service that answers every type from the database's oldest one,
    // after a crash between two types' files). REQUIRES: m_lock held.
    void DropHeldPatches();
    // The ApplyUpdates step of one patch: the program runs into a staged file; false while it
    // runs on the host's loop.
    bool ApplyPatch(UpdateData& item, uint32_t type);
    // Takes the staged result of the patch that ran, once it has a header and ends with a whole
    // line; otherwise, or when the program failed, the patch failed: the type keeps its file and
    // the next check asks for full files. REQUIRES: m_lock held.
    void FinishPatch(PatchProgram::Outcome outcome);
    // Checks the file that the patch program made (beside the host's loop in event mode), then
    // FinishPatch; false while the check runs beside the loop, whose end goes on with the
    // cycle. REQUIRES: m_lock held.
    bool CheckPatchResult(PatchProgram::Outcome outcome);
    // The ApplyUpdates step of one full file; true when it was taken.
    bool TakeFullFile(UpdateData& item, uint32_t type);
    // Reads the taken files into a new database (beside the host's loop in event mode), then
    // InstallTaken; false while the reading runs beside the loop, whose completion goes on.
    bool LoadTaken();
    // Installs the database read, then deletes the files it replaced; a reading the shut-down
    // stopped installs nothing and stops the cycle. REQUIRES: m_lock held.
    void InstallTaken();
    // Marks the failed sums that CheckDigests computed. REQUIRES: m_lock held.
    void TakeDigests();
    // The files of the cycle are done: the RTU items follow, unless no file was taken.
    // REQUIRES: m_lock held.
    void EndFiles();
    void Fetch(const UpdateData& item, size_t index);
    void FetchRtu(const UpdateData& item, size_t index);
    // Frees what a dropped download still holds (its context, the RTU request).
    void DropOutstanding();

    CriticalSection m_lock;
    std::vector<UpdateData> m_pendingFiles;  // REQUIRES: m_lock held
    std::vector<UpdateData> m_pendingRtus;   // REQUIRES: m_lock held
    std::atomic<bool> m_active{false};
    // DownloadUpdates as a loop, not a recursion.
    StepLoop m_steps;
    // The download in flight, so that Shutdown can free one dropped unanswered.
    IpDownloadContext* m_outstanding = nullptr;      // REQUIRES: m_lock held
    HttpGetRequest* m_outstandingRequest = nullptr;  // REQUIRES: m_lock held
    // Current files that files of this cycle replaced, deleted once the new ones are loaded.
    std::vector<std::string> m_replaced;  // REQUIRES: m_lock held
    // A patch of this cycle failed: the next check asks for full files.
    bool m_patchFailed = false;  // REQUIRES: m_lock held
    // LoadExisting reinstalled the database while this cycle ran (and the cycle has not
    // installed one of its own since): its RTU items would claim what the overlay lacks.
    bool m_reloaded = false;  // REQUIRES: m_lock held
    // The pending RTU items to fetch and the update number the installed ones reach; m_rtuNext
    // is the position in its fetch order of the next one to look at.
    RtuSequence m_rtuSequence;  // REQUIRES: m_lock held
    size_t m_rtuNext = 0;       // REQUIRES: m_lock held
    bool m_rtuStarted = false;  // REQUIRES: m_lock held
    // Every file is downloaded and verified; ApplyUpdates is walking them.
    bool m_applying = false;  // REQUIRES: m_lock held
    int m_taken = 0;          // REQUIRES: m_lock held
    // The shut-down ended a patch program: the cycle ends without loading anything.
    bool m_stopped = false;  // REQUIRES: m_lock held
    // The patch that runs: its item, type, the file it patches and the name its result takes.
    struct RunningPatch {
        size_t index = 0;
        uint32_t type = 0;
        std::string source;
        std::string target;
    };
    RunningPatch m_patch;  // REQUIRES: m_lock held
    PatchStep m_patchStep;
    // The sums and the reading of a new database, beside the host's loop in event mode, and
    // what they hand over. The work holds its own references and never takes m_lock, so that
    // Reset (under it) may wait for it.
    OffLoopStep m_offLoop;
    std::shared_ptr<std::vector<char>> m_digests;  // REQUIRES: m_lock held
    std::shared_ptr<ReadDatabase> m_read;          // REQUIRES: m_lock held
    // What CheckPatchResult found of the made file, for FinishPatch.
    struct PatchCheck {
        PatchProgram::Outcome outcome = PatchProgram::Outcome::Failed;
        bool sound = false;  // a header, a last line that ends, flushed to disk
        int32_t major = 0;
        int32_t minor = 0;
    };
    std::shared_ptr<PatchCheck> m_patchCheck;  // REQUIRES: m_lock held
    // The names of this cycle's staging files, which a start-up sweep leaves alone.
    StagingClaims m_claims;
};

}  // namespace Orvex

#endif
