#include "ip/IpDbManager.h"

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

bool IpDbManager::BeginCycle() {
    return !m_active.exchange(true);
}

void IpDbManager::LoadExisting() {
    Log(5, "IpDbManager: LoadExisting");
    // Another running library's directory: nothing of it is loaded, cleaned up or updated.
    if (!DbDirectoryLock::ClaimForStartUp(DbDirectoryLock::Family::kIp)) return;
    {
        ScopedLock lock(&m_lock);
        // Between two steps of a running cycle: the reload installs an empty overlay, which the
        // cycle's remaining RTU items must not be put on under their numbers.
        if (m_active.load()) m_reloaded = true;
        // What a crash left half-written is never taken for a database file, and goes.
        StagedDownload::RemoveLeftovers();
        if (FindExisting()) {
            LoadCurrent();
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
    {
        // The version asked from and the overlay it claims are those of one installation.
        ScopedLock lock(&m_lock);
        m_reloaded = false;
        db.GetDatabaseVersion(update->major, update->minor, update->update);
        update->mask = db.GetMask();
    }
    // A task the manager refuses fails through its callback, which ends the cycle.
    TaskManager::Instance().Submit(new IpUpdateTask(update, &CheckForUpdateCallback));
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

bool IpDbManager::PatchTarget(const std::string& name, std::string& target) {
    if (name.size() < kPatchPrefixChars + kPatchSuffixChars) {
        Log(1,
            "Refusing IP database patch \"%s\" from the update service: too short to name "
            "the file it makes",
            name.c_str());
        return false;
    }
    target = kFullPrefix +
             name.substr(kPatchPrefixChars, name.size() - kPatchPrefixChars - kPatchSuffixChars) +
             kResultSuffix;
    return StagedDownload::IsUsable(target, kPatchResultWhat);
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

bool IpDbManager::TypeOf(const UpdateData& item, uint32_t& type) {
    int32_t id = item.localdb == kDatabase12 ? static_cast<int32_t>(kDatabase12Type) : item.localdb;
    if (id < 0 || id > kHighestType) {
        Log(1, "IP database file %s names no threat type (database id %d)", item.name.c_str(),
            item.localdb);
        return false;
    }
    type = static_cast<uint32_t>(id);
    return true;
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
    // The patch program on the host's loop calls the cycle back when it ends.
    if (m_patchStep.IsWaiting()) return;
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
            Verify(m_pendingFiles);
            m_applying = true;
        }
        if (!ApplyUpdates()) return;
        if (m_stopped) {
            // The library is shutting down: the files in use stay as they are.
            Reset();
            return;
        }
        if (m_taken > 0) {
            LoadTaken();
        } else {
            // The RTU items belong to the database that was not installed.
            m_pendingRtus.clear();
        }
        StagedDownload::Discard(m_pendingFiles);
        m_pendingFiles.clear();
        m_applying = false;
    }
    if (!m_pendingRtus.empty()) {
        for (size_t i = 0; i < m_pendingRtus.size(); ++i) {
            const UpdateData& item = m_pendingRtus[i];
            if (!item.downloaded && !item.failed) {
                // RTU names are never written to disk and are not checked: log them printable.
                Log(3, "Downloading IP %s", PeerText(item.name).c_str());
                FetchRtu(item, i);
                return;
            }
        }
        m_pendingRtus.clear();
    }
    Reset();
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
            m_rtuGap = true;
        } else if (!BodyMatches(request.data, item.md5)) {
            item.failed = true;
            m_rtuGap = true;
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

bool IpDbManager::Verify(std::vector<UpdateData>& files) {
    Log(5, "IpDbManager: Verify");
    if (files.empty()) return false;
    for (const UpdateData& item : files) {
        const std::string staged = StagedDownload::Path(item.name);
        if (!VerifyChecksum(staged, item.md5)) {
            Log(2, "IpDbManager: Checksum verification for %s failed, removing file",
                item.name.c_str());
            StagedDownload::RemoveIfPresent(staged);
        }
    }
    // ApplyUpdates checks every sum again and marks the files that failed.
    return true;
}

bool IpDbManager::ApplyUpdates() {
    Log(5, "IpDbManager: ApplyUpdates");
    // Each file ends applied (taken) or failed, so that a walk resumed after a patch on the
    // loop goes on where it stopped.
    for (UpdateData& item : m_pendingFiles) {
        if (m_stopped) break;
        if (item.failed || item.applied) continue;
        const std::string staged = StagedDownload::Path(item.name);
        if (!VerifyChecksum(staged, item.md5)) {
            Log(1, "Invalid checksum for file %s", item.name.c_str());
            StagedDownload::RemoveIfPresent(staged);
            item.failed = true;
            continue;
        }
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
    FinishPatch(outcome);
    return true;
}

void IpDbManager::PatchDoneCallback(void* owner, PatchProgram::Outcome outcome) {
    IpDbManager& manager = *static_cast<IpDbManager*>(owner);
    {
        ScopedLock lock(&manager.m_lock);
        // A cycle that ended meanwhile has nothing left of this patch.
        if (!manager.m_applying) return;
        manager.FinishPatch(outcome);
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
    int32_t headerType = 0;
    // The service gives no sum of the result: a header and a last line that ends are what can
    // be checked. The set may have been reloaded while the program ran on the loop.
    bool sound = outcome == PatchProgram::Outcome::Patched && current != m_files.end() &&
                 current->second.name == patch.source &&
                 ReadCompleteFileHeader(output, made.major, made.minor, headerType) &&
                 StagedDownload::Install(output, DbPath(patch.target));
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

void IpDbManager::LoadTaken() {
    LoadCurrent();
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
    int32_t version = RtuVersionFromName(item.name.c_str());
    if (m_rtuGap) {
        // An earlier item of this cycle failed: the update number stays below it, so that the
        // next check fetches it again.
        int32_t major = 0;
        int32_t minor = 0;
        IpDb::Instance().GetDatabaseVersion(major, minor, version);
    }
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
    m_rtuGap = false;
    // A patch program the shut-down ended leaves its staged output.
    m_patchStep.Drop();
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
