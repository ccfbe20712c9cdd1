// Where the database update cycles put a download before it is verified: beside its final name
// in the database directory, with a suffix of its own, so that a bad download never replaces a
// good file (also one of the same name in use) and no name from the service can be taken for a
// staged file. Stateless apart from the configured directory; safe from any thread.
#ifndef ORVEX_CORE_STAGEDDOWNLOAD_H
#define ORVEX_CORE_STAGEDDOWNLOAD_H

#include <string>
#include <vector>

#include "core/DbUpdate.h"

namespace Orvex {

class StagedDownload {
  public:
    static constexpr const char* kSuffix = ".download";

    // The staging path of the item named name.
    static std::string Path(const std::string& name);
    // UpdateName::IsSafe, and not a name that holds kSuffix; otherwise logs why, naming what the
    // file is for.
    static bool IsUsable(const std::string& name, const char* what);
    // A staged download or the temporary file of one in progress: a name that holds kSuffix.
    // Discovery of database files leaves these alone.
    static bool IsStaged(const std::string& name);
    // True when every item's name is usable; the first that is not is logged.
    static bool AllUsable(const std::vector<UpdateData>& items, const char* what);
    // Renames the staged file of name to its own name, replacing a file of that name; false
    // (logged, the staged file deleted) when that fails. Only for a verified download.
    static bool Commit(const std::string& name);
    // Deletes the staged files of the list's downloaded items that are still on disk.
    static void Discard(const std::vector<UpdateData>& items);
    // Deletes the file when it exists; a failed deletion is logged.
    static void RemoveIfPresent(const std::string& path);
    static bool Exists(const std::string& path);
};

}  // namespace Orvex

#endif
