#include "ip/IpDbManager.h"

#include <algorithm>
#include <cstring>

#include "core/Configuration.h"
#include "core/DbDirectoryLock.h"
#include "core/Md5.h"
#include "core/PatchProgram.h"
#include "core/PeerText.h"
#include "core/StagedDownload.h"
#include "core/StringUtil.h"
#include "core/UpdateName.h"
#include "engine/DownloadFileTask.h"
#include "engine/HttpGetTask.h"
#include "engine/HttpLocation.h"
#include "engine/TaskManager.h"
#include "ip/IpClassification.h"
#include "ip/IpDb.h"
#include "ip/IpDbFile.h"
#include "ip/IpRtuReader.h"
#include "ip/IpUpdateTask.h"
#include "ip/RtuVersion.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"
#include "orvex/Md5.h"

namespace Orvex {

namespace {

const char kPatchPrefix[] = "part";
const char kFullPrefix[] = "tq_ip";
// The patch's first characters and last characters that its result's name replaces.
constexpr size_t kPatchPrefixChars = sizeof(kPatchPrefix) - 1;
constexpr size_t kPatchSuffixChars = 3;
const char kResultSuffix[] = "txt";
const char kDatabaseFileWhat[] = "IP database file";
const char kPatchResultWhat[] = "IP database file made by patch";
// The service's database number kept under type kDatabase12Type.
constexpr int32_t kDatabase12 = 12;
constexpr int32_t kHighestType = 31;
// Room the RTU list reserves, in records.
constexpr size_t kRtuReservedRecords = 262144;
// Bytes one database record is reported as.
constexpr uint32_t kRecordBytes = 12;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The body that HttpGetTask delivers ends with one NUL, which the service's sum leaves out.
bool BodyMatches(const std::vector<char>& body, const std::string& md5) {
    if (body.empty() || body.back() != '\0') return false;
    char digest[kMd5TextBytes];
    md5_string(body.data(), digest, body.size() - 1);
    return md5 == digest;
}

}  // namespace

IpDbManager& IpDbManager::Instance() {
    static IpDbManager instance;
    return instance;
}

bool IpDbManager::SameFiles(const FileSet& a, const FileSet& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || x->second.name != y->second.name ||
            x->second.major != y->second.major || x->second.minor != y->second.minor)
            return false;
    }
    return true;
}

bool IpDbManager::BeginCycle() {
    return !m_active.exchange(true);
}

void IpDbManager::LoadExisting() {
    Log(5, "IpDbManager: LoadExisting");
    // Another running library's directory: nothing of it is loaded, cleaned up or updated.
    if (!DbDirectoryLock::ClaimForStartUp(DbDirectoryLock::Family::kIp)) return;
    {
        ScopedLock lock(&m_lock);
        // What a crash left half-written is never taken for a database file, and goes.
        StagedDownload::RemoveLeftovers();
        if (FindExisting()) {
            // The RTU items applied belong to the files installed: read again, they keep
            // answering (also between two steps of a running cycle, whose next items go on the
            // overlay). A file a running cycle has already put in place is not one of them.
            const bool same = IpDb::Instance().HasDatabase() && SameFiles(m_installed, m_files);
            LoadCurrent(same);
            // Other files: the overlay is empty at update 0, and the running cycle's remaining
            // RTU items must not be put on it under their numbers.
            if (!same && m_active.load()) m_reloaded = true;
            uint32_t records = IpDb::Instance().DatabaseRecordCount();
            Log(3, "Ip database: %u records or %d bytes", records,
                static_cast<int>(records * kRecordBytes));
        } else {
            Log(3, "Local IP database not found, downloading");
        }
    }
    CheckForUpdate();
}

void IpDbManager::CheckForUpdate() {
    Log(5, "IpDbManager: CheckForUpdate(%s)", m_active.load() ? "active" : "ready");
    bool startUp = false;
    if (!DbDirectoryLock::ClaimForCheck(DbDirectoryLock::Family::kIp, startUp)) return;
    // Kept out of the directory until now by another library, which has stopped.
    if (startUp) {
        LoadExisting();
        return;
    }
    // Nothing is pending while the flag is clear: Reset empties the lists before clearing it.
    if (!BeginCycle()) return;
    DbUpdate* update = new DbUpdate();
    IpDb& db = IpDb::Instance();
    IpTypeVersions versions;
    {
        // The version asked from and the overlay it claims are those of one installation.
        ScopedLock lock(&m_lock);
        m_reloaded = false;
        db.GetDatabaseVersion(update->major, update->minor, update->update);
        update->mask = db.GetMask();
        // The database claims its oldest type's version; each type is asked for from its own
        // file's, so that a type left behind (a crash between two types' files) catches up and
        // the others are not offered what they hold. A reset version asks for full files.
        if (update->major != 0 || update->minor != 0) {
            for (const auto& entry : m_files) {
                if (entry.second.loaded)
                    versions[entry.first] = IpTypeVersion{entry.second.major, entry.second.minor};
            }
        }
    }
    // A task the manager refuses fails through its callback, which ends the cycle.
    TaskManager::Instance().Submit(new IpUpdateTask(update, &CheckForUpdateCallback, versions));
}

void IpDbManager::CheckForUpdateCallback(DbUpdate* update) {
    Log(5, "IpDbManager: CheckForUpdateCallback");
    IpDbManager& manager = Instance();
    if (!update) {
        manager.Reset();
        return;
    }
    manager.Update(*update);
    delete update;
}

void IpDbManager::Update(DbUpdate& update) {
    Log(5, "IpDbManager: Update");
    ScopedLock lock(&m_lock);
    if (update.status != StatusCloud) {
        Reset();
        return;
    }
    m_pendingFiles.swap(update.files);
    if (UpdateRtus()) {
        m_pendingRtus.swap(update.rtus);
    } else {
        m_pendingRtus.clear();
    }
    DropHeldPatches();
    // Before anything is downloaded or written under a name the service chose.
    if (!NamesUsable() || (m_pendingFiles.empty() && m_pendingRtus.empty())) {
        Reset();
        return;
    }
    // A device whose directory is not there yet gets its first database all the same.
    if (!m_pendingFiles.empty()) MakeDirectory(DbDir().c_str());
    DownloadUpdates();
}

bool IpDbManager::UpdateRtus() {
    return Configuration::Instance().IpRtuEnabled();
}

bool IpDbManager::TargetName(const std::string& name, std::string& target) {
    if (name.size() < kPatchPrefixChars + kPatchSuffixChars) return false;
    target = kFullPrefix +
             name.substr(kPatchPrefixChars, name.size() - kPatchPrefixChars - kPatchSuffixChars) +
             kResultSuffix;
    return true;
}

bool IpDbManager::PatchTarget(const std::string& name, std::string& target) {
    if (!TargetName(name, target)) {
        Log(1,
            "Refusing IP database patch \"%s\" from the update service: too short to name "
            "the file it makes",
            name.c_str());
        return false;
    }
    return StagedDownload::IsUsable(target, kPatchResultWhat);
}

void IpDbManager::DropHeldPatches() {
    auto held = [this](const UpdateData& item) {
        std::string target;
        uint32_t type = 0;
        if (!StartsWith(item.name, kPatchPrefix) || !TargetName(item.name, target) ||
            !TypeKey(item.localdb, type))
            return false;
        auto current = m_files.find(type);
        if (current == m_files.end() || current->second.name != target) return false;
        Log(3, "IP database patch %s left out: type %u holds %s", item.name.c_str(), type,
            target.c_str());
        return true;
    };
    m_pendingFiles.erase(std::remove_if(m_pendingFiles.begin(), m_pendingFiles.end(), held),
                         m_pendingFiles.end());
}

bool IpDbManager::NamesUsable() const {
    for (const UpdateData& item : m_pendingFiles) {
        if (!StagedDownload::IsUsable(item.name, kDatabaseFileWhat)) return false;
        if (!StartsWith(item.name, kPatchPrefix)) continue;
        std::string target;
        if (!PatchTarget(item.name, target)) return false;
        for (const auto& entry : m_files) {
            if (entry.second.name == target) {
                Log(1,
                    "Refusing IP database patch \"%s\" from the update service: it would "
                    "overwrite the current file %s",
                    item.name.c_str(), target.c_str());
                return false;
            }
        }
    }
    return true;
}

bool IpDbManager::TypeKey(int32_t localdb, uint32_t& type) {
    int32_t id = localdb == kDatabase12 ? static_cast<int32_t>(kDatabase12Type) : localdb;
    if (id < 0 || id > kHighestType) return false;
    type = static_cast<uint32_t>(id);
    return true;
}

bool IpDbManager::TypeOf(const UpdateData& item, uint32_t& type) {
    if (TypeKey(item.localdb, type)) return true;
    Log(1, "IP database file %s names no threat type (database id %d)", item.name.c_str(),
        item.localdb);
    return false;
}

void IpDbManager::Fetch(const UpdateData& item, size_t index) {
    IpDownloadContext* context =
        new IpDownloadContext{item.name, static_cast<int32_t>(index), true};
    // Recorded before Submit: the download may complete, and the cycle go on, inside it.
    m_outstanding = context;
    m_claims.Add(item.name);
    TaskManager::Instance().Submit(new DownloadFileTask(
        StagedDownload::Path(item.name), item.location, context, &DownloadUpdateCallback));
}

void IpDbManager::FetchRtu(const UpdateData& item, size_t index) {
    IpDownloadContext* context =
        new IpDownloadContext{item.name, static_cast<int32_t>(index), false};
    HttpGetRequest* request = new HttpGetRequest();
    request->url = item.location;
    request->context = context;
    m_outstanding = context;
    m_outstandingRequest = request;
    TaskManager::Instance().Submit(new HttpGetTask(request, &DownloadRtuCallback));
}

void IpDbManager::DownloadUpdates() {
    m_steps.Run([this] {
        ScopedLock lock(&m_lock);
        NextStep();
    });
}

void IpDbManager::NextStep() {
    Log(5, "IpDbManager: DownloadUpdates");
    // The patch program on the host's loop, and the work beside it, call the cycle back when
    // they end.
    if (m_patchStep.IsWaiting() || m_offLoop.IsWaiting()) return;
    if (!m_pendingFiles.empty()) {
        if (!m_applying) {
            for (size_t i = 0; i < m_pendingFiles.size(); ++i) {
                const UpdateData& item = m_pendingFiles[i];
                if (item.failed || !StagedDownload::IsUsable(item.name, kDatabaseFileWhat)) {
                    Reset();
                    return;
                }
                if (!item.downloaded) {
                    Log(3, "Downloading IP database %s", item.name.c_str());
                    Fetch(item, i);
                    return;
                }
            }
            if (!CheckDigests()) return;
            m_applying = true;
        }
        if (!ApplyUpdates()) return;
        if (m_taken > 0 && !m_stopped && !LoadTaken()) return;
        if (m_stopped) {
            // The library is shutting down: the files in use stay as they are.
            Reset();
            return;
        }
        EndFiles();
    }
    if (!m_pendingRtus.empty()) {
        // From the update number in use once the cycle's database is installed.
        if (!m_rtuStarted) StartRtus();
        const std::vector<size_t>& order = m_rtuSequence.FetchOrder();
        for (; m_rtuNext < order.size(); ++m_rtuNext) {
            const size_t index = order[m_rtuNext];
            if (index >= m_pendingRtus.size()) break;
            const UpdateData& item = m_pendingRtus[index];
            if (!item.downloaded && !item.failed) {
                // RTU names are never written to disk and are not checked: log them printable.
                Log(3, "Downloading IP %s", PeerText(item.name).c_str());
                FetchRtu(item, index);
                return;
            }
        }
        m_pendingRtus.clear();
    }
    Reset();
}

void IpDbManager::StartRtus() {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t current = 0;
    IpDb::Instance().GetDatabaseVersion(major, minor, current);
    std::vector<int32_t> offered;
    for (const UpdateData& item : m_pendingRtus) {
        const int32_t number = RtuVersionFromName(item.name.c_str());
        offered.push_back(number);
        // Installed again it would undo what a later item of the overlay corrected.
        if (number <= current)
            Log(3, "Skipping IP %s: update %d is in use", PeerText(item.name).c_str(), current);
    }
    m_rtuSequence = RtuSequence(current, offered);
    m_rtuNext = 0;
    m_rtuStarted = true;
}

void IpDbManager::DownloadUpdateCallback(const char* path, void* context, bool success) {
    Log(5, "IpDbManager: DownloadUpdateCallback");
    IpDownloadContext* download = static_cast<IpDownloadContext*>(context);
    if (!download) return;
    Instance().DownloadComplete(path, *download, success);
    delete download;
}

void IpDbManager::DownloadComplete(const char* /*path*/, IpDownloadContext& context, bool success) {
    Log(5, "IpDbManager: DownloadComplete");
    ScopedLock lock(&m_lock);
    if (m_outstanding == &context) m_outstanding = nullptr;
    if (!context.isDb) {
        DownloadUpdates();
        return;
    }
    if (context.index >= 0 && static_cast<size_t>(context.index) < m_pendingFiles.size() &&
        m_pendingFiles[context.index].name == context.name) {
        UpdateData& item = m_pendingFiles[context.index];
        item.downloaded = success;
        if (!success) {
            item.failed = true;
            Log(2, "Unable to download update file %s from %s", item.name.c_str(),
                PeerText(item.location).c_str());
        }
    } else {
        Log(1, "Orphaned IP Db update: %s", context.name.c_str());
        // What it fetched belongs to no pending item.
        if (success && StagedDownload::IsUsable(context.name, kDatabaseFileWhat))
            StagedDownload::RemoveIfPresent(StagedDownload::Path(context.name));
        StagedDownload::Discard(m_pendingFiles);
        m_pendingFiles.clear();
    }
    DownloadUpdates();
}

void IpDbManager::DownloadRtuCallback(HttpGetRequest* request, bool /*success*/) {
    Log(5, "IpDbManager: DownloadRtuCallback");
    if (!request) return;
    Instance().RtuDownloadComplete(*request);
    delete static_cast<IpDownloadContext*>(request->context);
    delete request;
}

void IpDbManager::RtuDownloadComplete(HttpGetRequest& request) {
    Log(5, "IpDbManager: RtuDownloadComplete");
    ScopedLock lock(&m_lock);
    if (m_outstandingRequest == &request) {
        m_outstandingRequest = nullptr;
        m_outstanding = nullptr;
    }
    const IpDownloadContext* context = static_cast<const IpDownloadContext*>(request.context);
    if (context && context->index >= 0 &&
        static_cast<size_t>(context->index) < m_pendingRtus.size() &&
        m_pendingRtus[context->index].name == context->name) {
        UpdateData& item = m_pendingRtus[context->index];
        item.downloaded = request.status == StatusCloud;
        if (m_reloaded) {
            // The host reloaded the database: the overlay is empty at update 0, and the next
            // check asks from there.
            Log(2, "IP database reloaded during the update cycle: its RTU items are dropped");
            m_pendingRtus.clear();
        } else if (!item.downloaded) {
            item.failed = true;
            Log(2, "Unable to download rtu %s from %s", PeerText(item.name).c_str(),
                PeerText(item.location).c_str());
        } else if (!BodyMatches(request.data, item.md5)) {
            item.failed = true;
            Log(1, "IpDbManager: Checksum verification for rtu %s failed",
                PeerText(item.name).c_str());
        } else {
            LoadRtu(request.data, item);
        }
    } else {
        Log(1, "Orphaned IP RTU update %s", context ? PeerText(context->name).c_str() : "");
        m_pendingRtus.clear();
    }
    DownloadUpdates();
}

bool IpDbManager::CheckDigests() {
    Log(5, "IpDbManager: CheckDigests");
    std::vector<std::pair<std::string, std::string>> files;
    for (const UpdateData& item : m_pendingFiles)
        files.emplace_back(StagedDownload::Path(item.name), item.md5);
    std::shared_ptr<std::vector<char>> sound = std::make_shared<std::vector<char>>(files.size(), 0);
    m_digests = sound;
    // A file that the stop left unchecked counts as unsound: the cycle ends anyway.
    auto check = [files, sound](const std::atomic<bool>& stop) {
        for (size_t i = 0; i < files.size() && !stop.load(); ++i)
            (*sound)[i] = VerifyChecksum(files[i].first, files[i].second);
    };
    if (!m_offLoop.Run(check, &DigestsDoneCallback, this)) return false;
    TakeDigests();
    return true;
}

void IpDbManager::TakeDigests() {
    const std::shared_ptr<std::vector<char>> sound = std::move(m_digests);
    for (size_t i = 0; i < m_pendingFiles.size(); ++i) {
        if (sound && i < sound->size() && (*sound)[i]) continue;
        UpdateData& item = m_pendingFiles[i];
        Log(2, "IpDbManager: Checksum verification for %s failed, removing file",
            item.name.c_str());
        StagedDownload::RemoveIfPresent(StagedDownload::Path(item.name));
        item.failed = true;
    }
}

void IpDbManager::DigestsDoneCallback(void* owner) {
    IpDbManager& manager = *static_cast<IpDbManager*>(owner);
    {
        ScopedLock lock(&manager.m_lock);
        // A cycle that ended meanwhile dropped the work and is not called back; this guards
        // only against a cycle with nothing left to check.
        if (manager.m_pendingFiles.empty() || manager.m_applying) return;
        manager.TakeDigests();
        manager.m_applying = true;
    }
    manager.DownloadUpdates();
}

bool IpDbManager::ApplyUpdates() {
    Log(5, "IpDbManager: ApplyUpdates");
    // Each file ends applied (taken) or failed, so that a walk resumed after a patch on the
    // loop goes on where it stopped.
    for (UpdateData& item : m_pendingFiles) {
        if (m_stopped) break;
        // CheckDigests has failed every file whose sum differs.
        if (item.failed || item.applied) continue;
        const std::string staged = StagedDownload::Path(item.name);
        uint32_t type = 0;
        if (!TypeOf(item, type)) {
            StagedDownload::RemoveIfPresent(staged);
            item.failed = true;
        } else if (StartsWith(item.name, kPatchPrefix)) {
            if (!ApplyPatch(item, type)) return false;
        } else if (StartsWith(item.name, kFullPrefix)) {
            if (TakeFullFile(item, type)) {
                item.applied = true;
                ++m_taken;
            }
        } else {
            StagedDownload::RemoveIfPresent(staged);
            item.failed = true;
        }
    }
    return true;
}

bool IpDbManager::ApplyPatch(UpdateData& item, uint32_t type) {
    const std::string patch = StagedDownload::Path(item.name);
    auto current = m_files.find(type);
    if (current == m_files.end()) {
        // Nothing to patch.
        StagedDownload::RemoveIfPresent(patch);
        item.failed = true;
        return true;
    }
    std::string targetName;
    bool usable = PatchTarget(item.name, targetName);
    // Any type's: a file another type took earlier in this cycle is current as well.
    if (usable && IsCurrentName(targetName)) {
        Log(1, "Refusing IP database patch %s: it would overwrite the current file %s",
            item.name.c_str(), targetName.c_str());
        usable = false;
    }
    if (!usable) {
        StagedDownload::RemoveIfPresent(patch);
        item.failed = true;
        return true;
    }
    m_patch.index = static_cast<size_t>(&item - m_pendingFiles.data());
    m_patch.type = type;
    m_patch.source = current->second.name;
    m_patch.target = targetName;
    // The program writes beside the final name: a crash mid-write leaves a staging file that the
    // next start deletes, never a partial file under a name that discovery would take.
    m_claims.Add(targetName);
    const std::string output = StagedDownload::PatchedPath(targetName);
    // A leftover, which xdelta3 would refuse to overwrite.
    StagedDownload::RemoveIfPresent(output);
    PatchProgram::Outcome outcome = PatchProgram::Outcome::Failed;
    if (!m_patchStep.Run(DbPath(m_patch.source), patch, output, &PatchDoneCallback, this,
                         outcome)) {
        return false;
    }
    return CheckPatchResult(outcome);
}

bool IpDbManager::CheckPatchResult(PatchProgram::Outcome outcome) {
    std::shared_ptr<PatchCheck> check = std::make_shared<PatchCheck>();
    m_patchCheck = check;
    check->outcome = outcome;
    if (outcome != PatchProgram::Outcome::Patched) {
        FinishPatch(outcome);
        return true;
    }
    // The header, the last line and the flush to disk read and write the whole made file.
    const std::string output = StagedDownload::PatchedPath(m_patch.target);
    auto work = [output, check](const std::atomic<bool>&) {
        int32_t headerType = 0;
        check->sound = ReadCompleteFileHeader(output, check->major, check->minor, headerType) &&
                       StagedDownload::FlushFile(output);
    };
    if (!m_offLoop.Run(work, &PatchCheckedCallback, this)) return false;
    FinishPatch(outcome);
    return true;
}

void IpDbManager::PatchCheckedCallback(void* owner) {
    IpDbManager& manager = *static_cast<IpDbManager*>(owner);
    {
        ScopedLock lock(&manager.m_lock);
        if (!manager.m_applying || !manager.m_patchCheck) return;
        manager.FinishPatch(manager.m_patchCheck->outcome);
    }
    manager.DownloadUpdates();
}

void IpDbManager::PatchDoneCallback(void* owner, PatchProgram::Outcome outcome) {
    IpDbManager& manager = *static_cast<IpDbManager*>(owner);
    {
        ScopedLock lock(&manager.m_lock);
        // A cycle that ended meanwhile has nothing left of this patch.
        if (!manager.m_applying) return;
        // False while the made file is checked beside the loop, whose end goes on.
        if (!manager.CheckPatchResult(outcome)) return;
    }
    manager.DownloadUpdates();
}

void IpDbManager::FinishPatch(PatchProgram::Outcome outcome) {
    const RunningPatch patch = m_patch;
    m_patch = RunningPatch();
    if (patch.index >= m_pendingFiles.size()) return;
    UpdateData& item = m_pendingFiles[patch.index];
    const std::string output = StagedDownload::PatchedPath(patch.target);
    StagedDownload::RemoveIfPresent(StagedDownload::Path(item.name));
    // Taken below only when everything checks out.
    item.failed = true;
    if (outcome == PatchProgram::Outcome::Stopped) {
        m_stopped = true;
        StagedDownload::RemoveIfPresent(output);
        return;
    }
    auto current = m_files.find(patch.type);
    FileData made;
    const std::shared_ptr<PatchCheck> check = std::move(m_patchCheck);
    if (check) {
        made.major = check->major;
        made.minor = check->minor;
    }
    // The service gives no sum of the result: a header and a last line that ends are what can
    // be checked (CheckPatchResult). The set may have been reloaded while the program ran on
    // the loop.
    bool sound = outcome == PatchProgram::Outcome::Patched && current != m_files.end() &&
                 current->second.name == patch.source && check && check->sound &&
                 StagedDownload::InstallFlushed(output, DbPath(patch.target));
    if (!sound) {
        // The type keeps its current file, on disk and in the set; the version claimed is not
        // the made file's, and the next check asks for full files.
        Log(1, "Cannot patch file %s", patch.source.c_str());
        IpDb::Instance().ResetVersion();
        m_patchFailed = true;
        StagedDownload::RemoveIfPresent(output);
        return;
    }
    made.name = patch.target;
    m_replaced.push_back(current->second.name);
    current->second = made;
    item.failed = false;
    item.applied = true;
    ++m_taken;
}

bool IpDbManager::TakeFullFile(UpdateData& item, uint32_t type) {
    const std::string staged = StagedDownload::Path(item.name);
    for (const auto& entry : m_files) {
        if (entry.first != type && entry.second.name == item.name) {
            Log(1, "Refusing IP database file %s for type %u: it is the current file of type %u",
                item.name.c_str(), type, entry.first);
            StagedDownload::RemoveIfPresent(staged);
            item.failed = true;
            return false;
        }
    }
    FileData taken;
    int32_t headerType = 0;
    // Checked before it takes its name, so that only a sound file replaces one on disk.
    if (!ReadFileHeader(staged, taken.major, taken.minor, headerType)) {
        StagedDownload::RemoveIfPresent(staged);
        item.failed = true;
        return false;
    }
    if (!StagedDownload::Commit(item.name)) {
        item.failed = true;
        return false;
    }
    taken.name = item.name;
    auto current = m_files.find(type);
    if (current != m_files.end() && current->second.name != item.name)
        m_replaced.push_back(current->second.name);
    m_files[type] = taken;
    return true;
}

bool IpDbManager::LoadTaken() {
    std::shared_ptr<ReadDatabase> read = std::make_shared<ReadDatabase>();
    m_read = read;
    const FileSet files = m_files;
    auto work = [files, read](const std::atomic<bool>& stop) { *read = ReadFiles(files, stop); };
    if (!m_offLoop.Run(work, &LoadDoneCallback, this)) return false;
    InstallTaken();
    return true;
}

void IpDbManager::LoadDoneCallback(void* owner) {
    IpDbManager& manager = *static_cast<IpDbManager*>(owner);
    {
        ScopedLock lock(&manager.m_lock);
        if (!manager.m_applying) return;
        manager.InstallTaken();
        if (manager.m_stopped) {
            manager.Reset();
            return;
        }
        manager.EndFiles();
    }
    manager.DownloadUpdates();
}

void IpDbManager::EndFiles() {
    if (m_taken == 0) {
        // The RTU items belong to the database that was not installed.
        m_pendingRtus.clear();
    }
    StagedDownload::Discard(m_pendingFiles);
    m_pendingFiles.clear();
    m_applying = false;
}

void IpDbManager::InstallTaken() {
    const std::shared_ptr<ReadDatabase> read = std::move(m_read);
    if (!read || !read->complete) {
        // The shut-down stopped the reading: the database in use stays.
        m_stopped = true;
        return;
    }
    InstallRead(*read);
    // The cycle's own database: its RTU items are this one's.
    m_reloaded = false;
    for (const std::string& name : m_replaced) {
        bool current = false;
        for (const auto& entry : m_files) current = current || entry.second.name == name;
        if (!current) StagedDownload::RemoveIfPresent(DbPath(name));
    }
    m_replaced.clear();
}

void IpDbManager::LoadRtu(const std::vector<char>& body, UpdateData& item) {
    Log(5, "IpDbManager: LoadRtu");
    ClassificationList list = std::make_shared<IpClassificationList>();
    list->reserve(kRtuReservedRecords);
    // The installed overlay is never changed: lookups may be reading it.
    ClassificationList copy = CopyClassifications(IpDb::Instance().GetRtu());
    if (!body.empty() && body.back() == '\0') {
        for (const char* line = body.data(); *line != '\0';) {
            ReadRtuLine(line, list, copy);
            const char* newline = strchr(line, '\n');
            if (!newline) break;
            line = newline + 1;
        }
    }
    // An item that failed or is missing below this one keeps the update number below it, so
    // that the next check fetches it again.
    m_rtuSequence.Installed(RtuVersionFromName(item.name.c_str()));
    const int32_t version = m_rtuSequence.Claimed();
    if (list->empty()) {
        Log(3, "Update IP RTU to version %d", version);
        IpDb::Instance().ApplyUpdate(copy, version);
    } else {
        list->merge(*copy);
        const int records = static_cast<int>(list->size());
        Log(3, "Update IP RTU to version %d: adding %d record%s", version, records,
            records > 1 ? "s" : "");
        IpDb::Instance().ApplyUpdate(list, version);
    }
    item.applied = true;
}

void IpDbManager::Reset() {
    Log(5, "IpDbManager: Reset");
    ScopedLock lock(&m_lock);
    StagedDownload::Discard(m_pendingFiles);
    m_pendingFiles.clear();
    m_pendingRtus.clear();
    m_outstanding = nullptr;
    m_outstandingRequest = nullptr;
    m_replaced.clear();
    m_reloaded = false;
    m_rtuSequence = RtuSequence();
    m_rtuNext = 0;
    m_rtuStarted = false;
    // A patch program the shut-down ended leaves its staged output.
    m_patchStep.Drop();
    m_offLoop.Drop();
    m_digests.reset();
    m_read.reset();
    m_patchCheck.reset();
    if (!m_patch.target.empty())
        StagedDownload::RemoveIfPresent(StagedDownload::PatchedPath(m_patch.target));
    m_patch = RunningPatch();
    m_applying = false;
    m_taken = 0;
    m_stopped = false;
    m_claims.Clear();
    // After the files that were taken set their version: a type whose patch failed still has
    // its old file, so the next check asks for full files.
    if (m_patchFailed) IpDb::Instance().ResetVersion();
    m_patchFailed = false;
    m_active.store(false);
}

void IpDbManager::DropOutstanding() {
    // The task manager and the pool have deleted the step in flight without calling it back.
    delete m_outstandingRequest;
    delete m_outstanding;
    m_outstandingRequest = nullptr;
    m_outstanding = nullptr;
}

void IpDbManager::Shutdown() {
    ScopedLock lock(&m_lock);
    DropOutstanding();
    m_files.clear();
    m_installed.clear();
    Reset();
}

bool IpDbManager::ThreatMaskFile(int32_t type, char* buffer, uint32_t size) {
    if (!buffer || size == 0 || type < 0) return false;
    ScopedLock lock(&m_lock);
    auto entry = m_files.find(static_cast<uint32_t>(type));
    if (entry == m_files.end()) return false;
    SafeStrCopy(buffer, entry->second.name.c_str(), size);
    return true;
}

}  // namespace Orvex
