#include "url/UrlDbManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/Configuration.h"
#include "core/DbDirectoryLock.h"
#include "core/Md5.h"
#include "core/PatchProgram.h"
#include "core/PeerText.h"
#include "core/StagedDownload.h"
#include "core/UpdateName.h"
#include "engine/DownloadFileTask.h"
#include "engine/HttpLocation.h"
#include "engine/TaskManager.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"
#include "url/UrlCache.h"
#include "url/UrlUpdateTask.h"

namespace Orvex {

namespace {

// What StartVerify found of one file.
constexpr char kSumUnread = 0;  // not read: the shut-down stopped the work first
constexpr char kSumMatches = 1;
constexpr char kSumDiffers = 2;      // unreadable, or not the download's sum
constexpr char kMadeSumDiffers = 3;  // a full file that is not the database file it should be

const char kFullDatabasePrefix[] = "full_ovdb";
const char kPartPrefix[] = "part";
const char kFullPrefix[] = "full";
constexpr size_t kPartPrefixChars = sizeof(kPartPrefix) - 1;
const char kDatabaseFileWhat[] = "URL database file";
const char kRtuFileWhat[] = "URL RTU file";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

void RemoveIfPresent(const std::string& path) {
    StagedDownload::RemoveIfPresent(path);
}

bool IsFullFile(const std::vector<UpdateData>& list) {
    return !list.empty() && !StartsWith(list[0].name, kPartPrefix);
}

// The full database file that the patch part name makes.
std::string PartTarget(const std::string& name) {
    return kFullPrefix + name.substr(kPartPrefixChars);
}

// True when the file at path is the answer's full file item by either of its digests: the
// database it makes ("new_md5") or its own ("md5"), which is all an answer without "new_md5"
// gives.
// The file is read once for both.
bool IsAnswerFile(const std::string& path, const UpdateData& item) {
    const bool byMd5 = !item.md5.empty() && item.md5 != item.new_md5;
    if (item.new_md5.empty() && !byMd5) return false;
    char computed[kMd5TextBytes];
    if (!FileMd5Text(path, computed)) return false;
    if (!item.new_md5.empty() && ChecksumMatches(path, item.new_md5, computed)) return true;
    return byMd5 && ChecksumMatches(path, item.md5, computed);
}

// The database files that ApplyUpdates uses: every part of a patch list, or the full file.
size_t UsedFiles(const std::vector<UpdateData>& list) {
    if (list.empty()) return 0;
    return StartsWith(list[0].name, kPartPrefix) ? list.size() : 1;
}

}  // namespace

UrlDbManager& UrlDbManager::Instance() {
    static UrlDbManager instance;
    return instance;
}

std::string UrlDbManager::StagingPath(const std::string& name) {
    return StagedDownload::Path(name);
}

bool UrlDbManager::BeginCycle() {
    return !m_active.exchange(true);
}

void UrlDbManager::SubmitQuery(void (*callback)(DbUpdate*), bool logVersion) {
    DbUpdate* update = new DbUpdate();
    UrlCache::Instance().GetVersion(update->major, update->minor, update->update);
    if (logVersion) {
        Log(3, "UrlDbManager: CheckForUpdate: %d.%d.%d", update->major, update->minor,
            update->update);
    }
    // A task the manager refuses fails through its callback, which ends the cycle.
    TaskManager::Instance().Submit(new UrlUpdateTask(update, callback));
}

void UrlDbManager::LoadExisting() {
    Log(5, "UrlDbManager: LoadExisting");
    // Another running library's directory: nothing of it is touched.
    if (!DbDirectoryLock::ClaimForStartUp(DbDirectoryLock::Family::kUrl) || !BeginCycle()) return;
    // What a crash left half-written goes before anything is taken from the directory.
    StagedDownload::RemoveLeftovers();
    SubmitQuery(&CheckExistingCallback, false);
}

void UrlDbManager::CheckForUpdate() {
    Log(5, "UrlDbManager: CheckForUpdate");
    bool startUp = false;
    if (!DbDirectoryLock::ClaimForCheck(DbDirectoryLock::Family::kUrl, startUp)) return;
    // Kept out of the directory until now by another library, which has stopped.
    if (startUp) {
        LoadExisting();
        return;
    }
    // Nothing is pending while the flag is clear: Reset empties the lists before clearing it.
    if (!BeginCycle()) return;
    SubmitQuery(&CheckForUpdateCallback, true);
}

void UrlDbManager::Shutdown() {
    // The task manager and the pool have deleted the step in flight without calling it back.
    delete m_outstanding;
    m_outstanding = nullptr;
    Reset();
}

void UrlDbManager::Reset() {
    // A patch program the shut-down ended leaves its staged output.
    m_patchStep.Drop();
    m_offLoop.Drop();
    m_verify = Check::NotStarted;
    m_inUseCheck.reset();
    m_sums.reset();
    m_read.reset();
    for (const UpdateData& item : m_files) {
        if (StartsWith(item.name, kPartPrefix))
            RemoveIfPresent(StagedDownload::PatchedPath(PartTarget(item.name)));
    }
    DiscardStaged(m_files);
    DiscardStaged(m_rtus);
    m_files.clear();
    m_rtus.clear();
    m_outstanding = nullptr;
    m_patchedSource.clear();
    m_applying = false;
    m_chainInUse.clear();
    m_stopped = false;
    m_rtuStarted = false;
    m_rtuSequence = RtuSequence();
    m_claims.Clear();
    m_active.store(false);
}

void UrlDbManager::CheckExistingCallback(DbUpdate* update) {
    Log(5, "UrlDbManager: CheckExistingCallback");
    UrlDbManager& manager = Instance();
    if (!update) {
        manager.Reset();
        return;
    }
    if (manager.LoadCurrent(*update)) manager.DownloadUpdates();
    delete update;
}

void UrlDbManager::CheckForUpdateCallback(DbUpdate* update) {
    Log(5, "UrlDbManager: CheckForUpdateCallback");
    UrlDbManager& manager = Instance();
    if (!update) {
        manager.Reset();
        return;
    }
    manager.Update(*update);
    delete update;
}

bool UrlDbManager::TakeLists(DbUpdate& update) {
    m_files.swap(update.files);
    if (UpdateRtus()) {
        m_rtus.swap(update.rtus);
    } else {
        m_rtus.clear();
    }
    // Before anything is downloaded or deleted under a name the service chose. An unusable RTU
    // name fails only its own item, when its turn comes.
    if (!StagedDownload::AllUsable(m_files, kDatabaseFileWhat)) {
        Reset();
        return false;
    }
    return true;
}

bool UrlDbManager::LoadCurrent(DbUpdate& update) {
    Log(5, "UrlDbManager: LoadCurrent");
    if (update.status != StatusCloud) {
        Reset();
        return false;
    }
    // The RTU number the request claimed: the answer's RTU files follow it.
    const int32_t claimedRtu = update.update;
    if (!TakeLists(update)) return false;
    if (m_files.empty()) return true;

    std::vector<std::string> entries;
    GetFileList(DbDir().c_str(), entries, true);
    const std::string name = m_files[0].name;
    if (std::find(entries.begin(), entries.end(), name) == entries.end()) return true;
    const std::string path = DbPath(name);
    // A file that differs stays where it is: the download replaces it only once a sound copy
    // has arrived.
    if (!IsFullFile(m_files) || !IsAnswerFile(path, m_files[0])) return true;
    if (KeepInUse(path)) return true;
    m_files.clear();
    if (LoadDatabase(path)) {
        RemoveOldVersion(name);
        // The request claimed RTU data of the database this one replaced, with the table now
        // empty: the answer's RTU files would follow a number the table does not hold. The
        // next check asks from 0.
        if (claimedRtu != 0) m_rtus.clear();
    } else {
        // The RTU data belongs to the database that did not load.
        m_rtus.clear();
    }
    return true;
}

bool UrlDbManager::KeepInUse(const std::string& path) {
    if (!IsInUse(path)) return false;
    // Loaded again it would empty the RTU table, while the request claimed what the table holds
    // and the answer's RTU files follow that.
    const std::string name = m_files[0].name;
    m_files.clear();
    RemoveOldVersion(name);
    return true;
}

bool UrlDbManager::IsInUse(const std::string& path) {
    UrlCache& cache = UrlCache::Instance();
    int32_t major = 0;
    int32_t minor = 0;
    int32_t rtu = 0;
    std::string inUse;
    // A version reset to 0.0 (after a failed patch) is restored by loading the file again.
    if (!cache.GetVersion(major, minor, rtu) || (major == 0 && minor == 0)) return false;
    cache.GetFileName(inUse);
    return inUse == path;
}

void UrlDbManager::Update(DbUpdate& update) {
    Log(5, "UrlDbManager: Update");
    if (update.status != StatusCloud) {
        Reset();
        return;
    }
    if (!TakeLists(update)) return;
    // The service may name the database in use again: loaded again it would empty the RTU
    // table.
    if (IsFullFile(m_files) && IsInUse(DbPath(m_files[0].name)) && !StartInUseCheck()) return;
    DownloadUpdates();
}

bool UrlDbManager::StartInUseCheck() {
    const std::string path = DbPath(m_files[0].name);
    const UpdateData item = m_files[0];
    std::shared_ptr<bool> same = std::make_shared<bool>(false);
    m_inUseCheck = same;
    auto check = [path, item, same](const std::atomic<bool>&) { *same = IsAnswerFile(path, item); };
    if (!m_offLoop.Run(check, &InUseCheckedCallback, this)) return false;
    TakeInUseCheck();
    return true;
}

void UrlDbManager::TakeInUseCheck() {
    const std::shared_ptr<bool> same = std::move(m_inUseCheck);
    if (same && *same && IsFullFile(m_files)) KeepInUse(DbPath(m_files[0].name));
}

void UrlDbManager::InUseCheckedCallback(void* owner) {
    UrlDbManager& manager = *static_cast<UrlDbManager*>(owner);
    // A cycle that ended meanwhile dropped the work and is not called back.
    if (!manager.m_inUseCheck) return;
    manager.TakeInUseCheck();
    manager.DownloadUpdates();
}

void UrlDbManager::Fetch(const UpdateData& item, int32_t index, bool database) {
    UrlDownloadContext* context = new UrlDownloadContext{item.name, index, database};
    // Recorded before Submit: the download may complete, and the cycle go on, inside it.
    m_outstanding = context;
    m_claims.Add(item.name);
    TaskManager::Instance().Submit(new DownloadFileTask(StagingPath(item.name), item.location,
                                                        context, &DownloadUpdateCallback));
}

void UrlDbManager::DownloadUpdates() {
    m_steps.Run([this] { NextStep(); });
}

bool UrlDbManager::Waiting() const {
    return m_patchStep.IsWaiting() || m_offLoop.IsWaiting();
}

void UrlDbManager::NextStep() {
    Log(5, "UrlDbManager: DownloadUpdates");
    // The patch program on the host's loop, and the work beside it, call the cycle back when
    // they end.
    if (Waiting()) return;
    if (!m_files.empty()) {
        if (!m_applying) {
            for (size_t i = 0; i < m_files.size(); ++i) {
                const UpdateData& item = m_files[i];
                if (item.failed || !UpdateName::IsSafe(item.name, kDatabaseFileWhat)) {
                    Reset();
                    return;
                }
                if (!item.downloaded) {
                    Log(3, "Downloading URL database %s", item.name.c_str());
                    Fetch(item, static_cast<int32_t>(i), true);
                    return;
                }
            }
        }
        bool applied = InstallFiles();
        if (Waiting()) return;
        if (m_stopped) {
            // The library is shutting down: the database in use and its file stay.
            Reset();
            return;
        }
        DiscardStaged(m_files);
        m_files.clear();
        m_applying = false;
        m_chainInUse.clear();
        if (!applied) m_rtus.clear();
    }
    if (!m_rtus.empty()) {
        if (!m_rtuStarted) StartRtus();
        for (size_t i = 0; i < m_rtus.size(); ++i) {
            UpdateData& item = m_rtus[i];
            if (!item.failed && !item.downloaded &&
                !StagedDownload::IsUsable(item.name, kRtuFileWhat)) {
                item.failed = true;
            }
            if (!item.downloaded && !item.failed) {
                Log(3, "Downloading URL RTU %d", static_cast<int>(i + 1));
                Fetch(item, static_cast<int32_t>(i), false);
                return;
            }
            if (item.downloaded && !item.applied && !item.failed) ProcessRtu(item);
        }
        ReportRtuGap();
        m_rtus.clear();
    }
    Reset();
}

void UrlDbManager::StartRtus() {
    m_rtuStarted = true;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t inUse = 0;
    UrlCache::Instance().GetVersion(major, minor, inUse);
    std::vector<int32_t> offered;
    for (const UpdateData& item : m_rtus) offered.push_back(item.order);
    m_rtuSequence = RtuSequence(inUse, offered);
    for (const UpdateData& item : m_rtus) {
        if (item.order <= inUse) {
            Log(3, "Skipping URL RTU %d: the RTU version in use is %d",
                static_cast<int>(item.order), static_cast<int>(inUse));
        }
    }
    // Before any RTU download, so no completion refers to an index of the list.
    std::vector<UpdateData> wanted;
    for (size_t index : m_rtuSequence.FetchOrder()) wanted.push_back(std::move(m_rtus[index]));
    m_rtus.swap(wanted);
}

void UrlDbManager::ReportRtuGap() const {
    int32_t highest = m_rtuSequence.Claimed();
    for (const UpdateData& item : m_rtus) {
        if (item.applied) highest = std::max(highest, item.order);
    }
    if (m_rtuSequence.Claimed() < highest) {
        Log(2,
            "URL RTU version stays at %d, below the applied RTU %d: a number before it is "
            "missing or failed",
            static_cast<int>(m_rtuSequence.Claimed()), static_cast<int>(highest));
    }
}

void UrlDbManager::ProcessRtu(UpdateData& item) {
    const std::string path = StagingPath(item.name);
    if (!VerifyChecksum(path, item.md5)) {
        Log(1, "Checksum verification for %s failed", item.name.c_str());
        item.failed = true;
        RemoveIfPresent(path);
        return;
    }
    // The version this item takes the table to once applied; a lower number that is missing or
    // failed keeps it below.
    RtuSequence applied = m_rtuSequence;
    applied.Installed(item.order);
    // The RTU table deletes the file once it has read it.
    if (LoadRtuFile(path, applied.Claimed())) {
        item.applied = true;
        m_rtuSequence = applied;
    } else {
        item.failed = true;
        RemoveIfPresent(path);
    }
}

void UrlDbManager::DownloadUpdateCallback(const char* path, void* context, bool success) {
    Log(5, "UrlDbManager: DownloadUpdateCallback");
    UrlDownloadContext* download = static_cast<UrlDownloadContext*>(context);
    if (!download) return;
    Instance().DownloadComplete(path, *download, success);
    delete download;
}

void UrlDbManager::DownloadComplete(const char* /*path*/, UrlDownloadContext& context,
                                    bool success) {
    Log(5, "UrlDbManager: DownloadComplete");
    if (m_outstanding == &context) m_outstanding = nullptr;
    std::vector<UpdateData>& list = context.isDb ? m_files : m_rtus;
    if (context.index >= 0 && static_cast<size_t>(context.index) < list.size() &&
        list[context.index].name == context.name) {
        UpdateData& item = list[context.index];
        item.downloaded = success;
        if (!success) {
            item.failed = true;
            Log(1, "Unable to download database %s from %s", item.name.c_str(),
                PeerText(item.location).c_str());
        }
    } else {
        Log(1, context.isDb ? "Orphaned URL Db update: %s" : "Orphaned URL RTU update: %s",
            context.name.c_str());
        DiscardStaged(list);
        list.clear();
    }
    DownloadUpdates();
}

bool UrlDbManager::StartVerify() {
    Log(5, "UrlDbManager: Verify");
    const size_t used = UsedFiles(m_files);
    // A full file is checked against the sum of the file it is as well, from the same reading.
    struct File {
        std::string path;
        std::string md5;
        std::string newMd5;
    };
    std::vector<File> files;
    for (size_t i = 0; i < used; ++i) {
        const UpdateData& item = m_files[i];
        files.push_back(File{StagingPath(item.name), item.md5,
                             IsFullFile(m_files) ? item.new_md5 : std::string()});
    }
    std::shared_ptr<std::vector<char>> sums =
        std::make_shared<std::vector<char>>(files.size(), kSumUnread);
    m_sums = sums;
    m_verify = Check::Running;
    auto check = [files, sums](const std::atomic<bool>& stop) {
        for (size_t i = 0; i < files.size() && !stop.load(); ++i) {
            char computed[kMd5TextBytes];
            const File& file = files[i];
            if (!FileMd5Text(file.path, computed) ||
                !ChecksumMatches(file.path, file.md5, computed)) {
                (*sums)[i] = kSumDiffers;
            } else if (!file.newMd5.empty() && !ChecksumMatches(file.path, file.newMd5, computed)) {
                (*sums)[i] = kMadeSumDiffers;
            } else {
                (*sums)[i] = kSumMatches;
            }
        }
    };
    if (!m_offLoop.Run(check, &VerifyDoneCallback, this)) return false;
    TakeVerify();
    return true;
}

void UrlDbManager::TakeVerify() {
    const std::shared_ptr<std::vector<char>> sums = std::move(m_sums);
    bool sound = sums && !sums->empty();
    for (size_t i = 0; sums && i < sums->size() && i < m_files.size(); ++i) {
        const UpdateData& item = m_files[i];
        const char sum = (*sums)[i];
        if (sum == kSumMatches) continue;
        sound = false;
        if (sum == kMadeSumDiffers) {
            Log(1, "checksum error on file %s expected %s", item.name.c_str(),
                item.new_md5.c_str());
        } else {
            Log(2, "Checksum verification for %s, removing file", item.name.c_str());
        }
        RemoveIfPresent(StagingPath(item.name));
    }
    m_verify = sound ? Check::Sound : Check::Unsound;
}

void UrlDbManager::VerifyDoneCallback(void* owner) {
    UrlDbManager& manager = *static_cast<UrlDbManager*>(owner);
    // A cycle that ended meanwhile dropped the work and is not called back.
    if (!manager.m_applying) return;
    manager.TakeVerify();
    manager.DownloadUpdates();
}

bool UrlDbManager::ApplyUpdates(std::vector<UpdateData>& list, std::string& name) {
    Log(5, "UrlDbManager: ApplyUpdates");
    if (list.empty()) return false;
    const UpdateData& first = list[0];
    std::string result;
    // The sum of the file made is checked with its reading (StartRead); a full file's with the
    // sum of its download (StartVerify).
    if (StartsWith(first.name, kPartPrefix)) {
        if (!ApplyPatches(list, result)) return false;
    } else {
        result = first.name;
    }
    name = result;
    return true;
}

bool UrlDbManager::ApplyPatches(std::vector<UpdateData>& list, std::string& name) {
    if (m_chainInUse.empty()) {
        UrlCache::Instance().GetFileName(m_chainInUse);
        if (m_chainInUse.empty()) {
            Log(1, "No URL database in use to apply %s to", list[0].name.c_str());
            return ChainFailed(list, name);
        }
    }
    // Every part writes a staged file of its own; the database in use is never written, and it
    // is deleted only once the final file has been verified and loaded.
    std::string source = m_chainInUse;
    for (size_t i = 0; i < list.size(); ++i) {
        UpdateData& part = list[i];
        if (!StartsWith(part.name, kPartPrefix)) {
            Log(1, "URL database patch list holds %s, which is not a patch part",
                part.name.c_str());
            return ChainFailed(list, name);
        }
        const std::string targetName = PartTarget(part.name);
        const std::string target = StagedDownload::PatchedPath(targetName);
        if (part.failed) return ChainFailed(list, name);
        if (!part.applied) {
            if (DbPath(targetName) == m_chainInUse || target == source) {
                Log(1, "URL database patch %s would overwrite %s", part.name.c_str(),
                    source.c_str());
                return ChainFailed(list, name);
            }
            m_claims.Add(targetName);
            // A leftover, which xdelta3 would refuse to overwrite.
            RemoveIfPresent(target);
            m_chainPart = i;
            PatchProgram::Outcome outcome = PatchProgram::Outcome::Failed;
            if (!m_patchStep.Run(source, StagingPath(part.name), target, &PatchDoneCallback, this,
                                 outcome)) {
                return false;
            }
            FinishPart(outcome);
            if (part.failed) return ChainFailed(list, name);
        }
        source = target;
        name = targetName;
    }
    m_patchedSource = m_chainInUse;
    return true;
}

void UrlDbManager::PatchDoneCallback(void* owner, PatchProgram::Outcome outcome) {
    UrlDbManager& manager = *static_cast<UrlDbManager*>(owner);
    // A cycle that ended meanwhile has nothing left of this part.
    if (!manager.m_applying) return;
    manager.FinishPart(outcome);
    manager.DownloadUpdates();
}

void UrlDbManager::FinishPart(PatchProgram::Outcome outcome) {
    if (m_chainPart >= m_files.size()) return;
    UpdateData& part = m_files[m_chainPart];
    RemoveIfPresent(StagingPath(part.name));
    if (outcome == PatchProgram::Outcome::Patched) {
        part.applied = true;
        // An intermediate file of this chain has served its purpose.
        if (m_chainPart > 0)
            RemoveIfPresent(StagedDownload::PatchedPath(PartTarget(m_files[m_chainPart - 1].name)));
        return;
    }
    part.failed = true;
    if (outcome == PatchProgram::Outcome::Stopped) m_stopped = true;
    RemoveIfPresent(StagedDownload::PatchedPath(PartTarget(part.name)));
}

bool UrlDbManager::ChainFailed(std::vector<UpdateData>& list, std::string& name) {
    for (const UpdateData& part : list) {
        if (StartsWith(part.name, kPartPrefix))
            RemoveIfPresent(StagedDownload::PatchedPath(PartTarget(part.name)));
    }
    name.clear();
    // The next check asks for a full database instead of patches for this one.
    if (!m_stopped) UrlCache::Instance().ResetVersion();
    return false;
}

bool UrlDbManager::StartRead(const std::string& staged, bool full, bool whole) {
    std::shared_ptr<ReadResult> read = std::make_shared<ReadResult>();
    m_read = read;
    // A made file is checked against the sum of the file it should be, when there is one.
    const std::string madeMd5 = full ? std::string() : m_files[0].new_md5;
    auto work = [read, staged, full, whole, madeMd5](const std::atomic<bool>&) {
        if (!madeMd5.empty() && !VerifyChecksum(staged, madeMd5)) {
            read->sumDiffers = true;
        } else if (!full && !StagedDownload::FlushFile(staged)) {
            read->flushed = false;
        } else {
            read->database = UrlCache::ReadDatabase(staged, whole);
        }
    };
    return m_offLoop.Run(work, &ReadDoneCallback, this);
}

void UrlDbManager::ReadDoneCallback(void* owner) {
    UrlDbManager& manager = *static_cast<UrlDbManager*>(owner);
    if (!manager.m_applying) return;
    manager.DownloadUpdates();
}

bool UrlDbManager::InstallFiles() {
    if (!m_applying) {
        m_applying = true;
        if (UsedFiles(m_files) == 0) return false;
        if (!StartVerify()) return false;
    }
    if (m_verify != Check::Sound) return false;
    std::string name;
    if (!ApplyUpdates(m_files, name)) return false;
    const std::string path = DbPath(name);
    // Both load from their staging name and then take their own, which may be the name of the
    // file in use: a file that does not load never replaces that one, and a crash before never
    // leaves a part-made file under a database name.
    const bool full = IsFullFile(m_files);
    const std::string staged = full ? StagingPath(name) : StagedDownload::PatchedPath(name);
    // Without a sum of the made file, it must end with the last record its header announces.
    const bool whole = !full && m_files[0].new_md5.empty();
    // The check of the made file and the reading of the database, beside the host's loop in
    // event mode; what they found is taken when the step comes back here.
    if (!m_read && !StartRead(staged, full, whole)) return false;
    const std::shared_ptr<ReadResult> read = std::move(m_read);
    if (read->sumDiffers) {
        Log(1, "checksum error on file %s expected %s", name.c_str(), m_files[0].new_md5.c_str());
        RemoveIfPresent(staged);
        m_patchedSource.clear();
        // A failed patch: the next check asks for a full database.
        UrlCache::Instance().ResetVersion();
        return false;
    }
    if (!read->flushed || !InstallDatabase(read->database, staged, path)) {
        // The database in use and its file stay. A made file that does not load is a failed
        // patch: the next check asks for a full database.
        if (!full) {
            Log(1, "Cannot patch URL database %s: the file made does not load", name.c_str());
            RemoveIfPresent(staged);
            UrlCache::Instance().ResetVersion();
        }
        m_patchedSource.clear();
        return false;
    }
    RemoveOldVersion(name);
    if (!m_patchedSource.empty() && m_patchedSource != path) RemoveIfPresent(m_patchedSource);
    m_patchedSource.clear();
    return true;
}

void UrlDbManager::DiscardStaged(const std::vector<UpdateData>& list) {
    StagedDownload::Discard(list);
}

void UrlDbManager::RemoveOldVersion(const std::string& name) {
    Log(5, "UrlDbManager: RemoveOldVersion");
    std::vector<std::string> entries;
    GetFileList(DbDir().c_str(), entries, true);
    for (const std::string& entry : entries) {
        if (entry != name && StartsWith(entry, kFullDatabasePrefix)) RemoveFile(DbPath(entry));
    }
}

bool UrlDbManager::LoadDatabase(const std::string& path, const std::string& installAs, bool whole) {
    UrlCache& cache = UrlCache::Instance();
    if (!cache.LoadDatabase(path, installAs, whole)) return false;
    // UrlCache answers true without loading while another load runs.
    const std::string& expected = installAs.empty() ? path : installAs;
    std::string loaded;
    cache.GetFileName(loaded);
    if (loaded != expected) {
        Log(2, "URL database %s was not loaded: another load was in progress", path.c_str());
        return false;
    }
    return true;
}

bool UrlDbManager::InstallDatabase(std::shared_ptr<UrlDb> database, const std::string& path,
                                   const std::string& installAs) {
    if (!database) return false;
    if (!UrlCache::Instance().InstallDatabase(std::move(database), path, installAs)) {
        if (UrlCache::Instance().IsLoading())
            Log(2, "URL database %s was not loaded: another load was in progress", path.c_str());
        return false;
    }
    return true;
}

bool UrlDbManager::LoadRtuFile(const std::string& path, int32_t version) {
    return UrlCache::Instance().LoadRtu(path, version);
}

bool UrlDbManager::UpdateRtus() {
    return Configuration::Instance().UrlRtuEnabled();
}

}  // namespace Orvex
