#include "ip/IpDbFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Configuration.h"
#include "core/StagedDownload.h"
#include "ip/IpClassification.h"
#include "ip/IpDb.h"
#include "ip/IpDbFile.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr char kDbNameMark[] = "tq_ip";
constexpr int32_t kUnknownType = 255;
constexpr int32_t kHighestType = 31;
// A file mask of exactly bit 12: the device keeps the service's database 12, stored as type 31.
constexpr uint32_t kDatabase12Mask = 1u << 12;
// How often the reader looks at its stop flag, in lines: rare enough to cost nothing.
constexpr uint32_t kLinesPerStopCheck = 4096;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool IpDbFiles::FindExisting() {
    Log(5, "IpDbManager: FindExisting");
    std::vector<std::string> names;
    std::string directory = DbDir();
    if (!GetFileList(directory.c_str(), names, false)) return false;

    m_files.clear();
    uint32_t mask = Configuration::Instance().GetIpFileMask();
    if (mask == kDatabase12Mask) mask = 1u << kDatabase12Type;

    for (const std::string& name : names) {
        // A download still being verified is the update cycle's, not a database file yet.
        if (name.find(kDbNameMark) == std::string::npos || StagedDownload::IsStaged(name)) continue;
        std::string path = DbPath(name);
        int32_t major = 0;
        int32_t minor = 0;
        int32_t type = kUnknownType;
        // A file cut short would pass for the newest of its type and retire the whole one.
        if (!ReadCompleteFileHeader(path, major, minor, type)) {
            RemoveFile(path);
            continue;
        }
        if (type == kUnknownType) continue;
        if (type < 0 || type > kHighestType || (mask & (1u << type)) == 0) {
            RemoveFile(path);
            continue;
        }
        auto it = m_files.find(static_cast<uint32_t>(type));
        if (it == m_files.end()) {
            FileData data;
            data.name = name;
            data.major = major;
            data.minor = minor;
            m_files[static_cast<uint32_t>(type)] = data;
            continue;
        }
        FileData& current = it->second;
        bool newer = major > current.major || (major == current.major && minor > current.minor);
        if (newer) {
            RemoveFile(DbPath(current.name));
            current.name = name;
            current.major = major;
            current.minor = minor;
            current.loaded = false;
        } else {
            RemoveFile(path);
        }
    }
    return !m_files.empty();
}

void IpDbFiles::LoadCurrent(bool keepOverlay) {
    Log(5, "IpDbManager: LoadCurrent");
    if (m_files.empty()) return;
    const std::atomic<bool> never{false};
    ReadDatabase read = ReadFiles(m_files, never);
    InstallRead(read, keepOverlay);
}

IpDbFiles::ReadDatabase IpDbFiles::ReadFiles(FileSet files, const std::atomic<bool>& stop) {
    ReadDatabase read;
    read.list = std::make_shared<IpClassificationList>();
    read.list->reserve(kReservedRecords);
    char line[kIpLineBufferBytes];

    for (auto it = files.begin(); it != files.end();) {
        FileData& data = it->second;
        data.loaded = false;
        std::string path = DbPath(data.name);
        FILE* file = fopen(path.c_str(), "rb");
        if (file == nullptr) {
            Log(1, "Unable to open IP file %s for reading: %s", path.c_str(), strerror(errno));
            it = files.erase(it);
            continue;
        }
        Log(3, "Processing %s", path.c_str());
        bool merge = read.loadedFiles > 0;
        // Each type's file is a layer: its blocks answer together with the other types'.
        uint8_t layer =
            static_cast<uint8_t>(it->first <= static_cast<uint32_t>(kHighestType) ? it->first : 0);
        uint32_t sinceCheck = 0;
        while (fgets(line, sizeof(line), file) != nullptr) {
            // A shut-down waits for this thread: it looks at the flag every few thousand lines.
            if (++sinceCheck == kLinesPerStopCheck) {
                sinceCheck = 0;
                if (stop.load(std::memory_order_relaxed)) break;
            }
            if (line[0] == '[') {
                if (strncmp(line, "[threat_", 8) == 0) ReadCategoryLine(line);
                continue;
            }
            ReadIpLine(line, read.list, merge, layer);
        }
        fclose(file);
        if (stop.load()) return read;
        data.loaded = true;
        if (read.loadedFiles == 0 || data.major < read.major ||
            (data.major == read.major && data.minor < read.minor)) {
            read.major = data.major;
            read.minor = data.minor;
        }
        if (it->first <= static_cast<uint32_t>(kHighestType)) read.mask |= 1u << it->first;
        ++read.loadedFiles;
        ++it;
        // Before the next file: a file out of address order is sorted here (sort() looks
        // first), and the next file's merge can find every record read so far.
        if (it != files.end()) read.list->sort();
    }
    // Once, over every file read.
    read.list->UniteLayers();
    IpDb::Seal(read.list);
    read.files = std::move(files);
    read.complete = !stop.load();
    return read;
}

void IpDbFiles::InstallRead(ReadDatabase& read, bool keepOverlay) {
    if (!read.complete) return;
    m_files = std::move(read.files);
    m_installed = m_files;
    Log(3, "Loaded %u unique records", static_cast<unsigned>(read.list->size()));
    IpDb::Instance().SetDatabase(read.list, read.major, read.minor, read.mask, keepOverlay);
    // With no file read there is no version to keep: deleting by version 0.0 would take every
    // file of the directory.
    if (read.loadedFiles > 0) RemoveOldFiles(read.major, read.minor);
}

bool IpDbFiles::NameHasVersion(const std::string& name, int32_t major, int32_t minor) {
    char version[32];
    snprintf(version, sizeof(version), "%d_%d", major, minor);
    size_t length = strlen(version);
    for (size_t at = name.find(version); at != std::string::npos; at = name.find(version, at + 1)) {
        bool digitBefore = at > 0 && IsDigit(name[at - 1]);
        bool digitAfter = at + length < name.size() && IsDigit(name[at + length]);
        if (!digitBefore && !digitAfter) return true;
    }
    return false;
}

bool IpDbFiles::IsCurrentName(const std::string& name) const {
    for (const auto& entry : m_files) {
        if (entry.second.name == name) return true;
    }
    return false;
}

void IpDbFiles::RemoveOldFiles(int32_t major, int32_t minor) {
    Log(5, "IpDbManager: RemoveOldFiles");
    std::vector<std::string> names;
    std::string directory = DbDir();
    GetFileList(directory.c_str(), names, false);
    for (const std::string& name : names) {
        if (name.find(kDbNameMark) == std::string::npos || StagedDownload::IsStaged(name)) continue;
        if (NameHasVersion(name, major, minor)) continue;
        // A type whose update failed keeps its older file, which is still loaded.
        if (IsCurrentName(name)) continue;
        RemoveFile(DbPath(name));
    }
}

}  // namespace Orvex
