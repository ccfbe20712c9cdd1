// The current files of the local IP database: finding them in the database directory (one file
// per threat type, the newest version of each), loading and merging them into one list that
// is installed in IpDb, and deleting the files the loaded version superseded. The IP database
// manager derives from this class. Not synchronised: the manager runs one step at a time.
#ifndef ORVEX_IP_IPDBFILES_H
#define ORVEX_IP_IPDBFILES_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "ip/IpClassification.h"

namespace Orvex {

class IpDbFiles {
  public:
    // One current database file.
    struct FileData {
        std::string name;   // inside the database directory
        int32_t major = 0;  // its "base_major_version"
        int32_t minor = 0;  // its "base_minor_version"
        bool loaded = false;
    };
    // By threat type (0 to 31), one file each.
    using FileSet = std::map<uint32_t, FileData>;

    // Room the loader reserves before the first file, in records.
    static constexpr size_t kReservedRecords = 3000000;
    // The service's database number 12 is kept under this type.
    static constexpr uint32_t kDatabase12Type = 31;

    // Rebuilds the set from the directory, deleting invalid files (also one that ends inside a
    // line: its writing was cut short), files of types this device
    // does not keep ("IpFileMask") and older or equal versions of a type. A directory without
    // entries leaves the set as it was. True when the set is not empty.
    bool FindExisting();
    // Reads the set's files, in ascending type order, into one list and installs it with the
    // oldest version of the files read (the types a crash or a failed patch left behind are
    // not claimed newer than they are) and the mask of the types read; then deletes the files
    // of other versions. keepOverlay goes to IpDb::SetDatabase. A file that cannot be opened is
    // dropped from the set. An empty set does nothing. ReadFiles and InstallRead in one.
    void LoadCurrent(bool keepOverlay = false);

    // A database read from a file set and ready to be installed.
    struct ReadDatabase {
        ClassificationList list;  // sorted, searchable and sealed
        FileSet files;            // the set read, without the files that could not be opened
        int32_t major = 0;        // the oldest of the files read
        int32_t minor = 0;
        uint32_t mask = 0;
        uint32_t loadedFiles = 0;
        // False when stop ended the reading: nothing of it may be installed.
        bool complete = false;
    };
    // The reading half of LoadCurrent: touches nothing installed (the category names aside,
    // which IpDb guards), so that it may run on a thread of its own. Ends early, incomplete,
    // once stop is true.
    static ReadDatabase ReadFiles(FileSet files, const std::atomic<bool>& stop);
    // The installing half: takes the set read and installs its list (keepOverlay as for
    // LoadCurrent); then deletes the files of other versions. Nothing for an incomplete read.
    void InstallRead(ReadDatabase& read, bool keepOverlay = false);
    // Deletes every "tq_ip" file whose name does not hold the version as a whole number pair
    // (with 1.2: "1_2" with no digit right before or after it), except the files the set names
    // and staged downloads (StagedDownload::IsStaged), which FindExisting skips as well.
    void RemoveOldFiles(int32_t major, int32_t minor);

    FileSet& CurrentFiles() { return m_files; }
    const FileSet& CurrentFiles() const { return m_files; }

    // True when the current-file set names this file.
    bool IsCurrentName(const std::string& name) const;

    // True when name holds "<major>_<minor>" with no digit right before or after it.
    static bool NameHasVersion(const std::string& name, int32_t major, int32_t minor);

  protected:
    FileSet m_files;
    // The set of the database installed last (InstallRead): m_files as it was then, before a
    // cycle took newer files into m_files.
    FileSet m_installed;
};

}  // namespace Orvex

#endif
