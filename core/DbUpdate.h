// One database update exchange: the version sent with the question and the files and real-time
// updates the answer lists (DbUpdate), each item with its download progress (UpdateData).
// Plain values: a database manager owns each DbUpdate and uses it from one thread at a time.
#ifndef ORVEX_CORE_DBUPDATE_H
#define ORVEX_CORE_DBUPDATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvex/LookupStatus.h"

namespace Orvex {

struct UpdateData {
    std::string name;      // file name in the database directory
    std::string md5;       // MD5 of the downloaded file
    std::string location;  // HTTP or HTTPS URL to download it from
    std::string new_md5;   // MD5 of the database that applying a patch part produces, or empty
    int32_t order = 0;     // sequence number in the answer
    int32_t localdb = -1;  // database id (IP threat-type file); -1 when the answer gives none
    bool downloaded = false;
    bool applied = false;
    bool failed = false;  // downloading, verifying or applying it failed
};

struct DbUpdate {
    std::vector<UpdateData> files;  // a full database file or patch parts
    std::vector<UpdateData> rtus;   // real-time update files
    int32_t major = 0;              // database version in use; the IP answer may set the new one
    int32_t minor = 0;
    int32_t update = 0;                   // last real-time update applied
    uint32_t mask = 0;                    // IP database file mask when asked; 0 for URLs
    LookupStatus status = StatusPending;  // 1 answered, 6 no question built, 7 failed
};

// The order in which update items are applied: by database id, then by sequence number.
inline bool UpdateDataLess(const UpdateData& a, const UpdateData& b) {
    if (a.localdb != b.localdb) return a.localdb < b.localdb;
    return a.order < b.order;
}

}  // namespace Orvex

#endif
