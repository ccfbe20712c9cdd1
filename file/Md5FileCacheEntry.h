// One verdict kept by the file cache: the answer fields of an Md5FileInformation, not the record.
// Owned by the cache's icache once added; not shared between threads otherwise.
#ifndef ORVEX_FILE_MD5FILECACHEENTRY_H
#define ORVEX_FILE_MD5FILECACHEENTRY_H

#include <cstdint>
#include <string>

#include "orvex/FileLookup.h"

namespace Orvex {

struct Md5FileCacheEntry {
    void Assign(const Md5FileInformation& record);
    // Fills the record's answer fields with exactly the stored verdict, empty texts too. md5,
    // requestid and status are not touched.
    void CopyTo(Md5FileInformation& record) const;

    std::string det;
    std::string malwaregroup;
    int64_t detdate = 0;
    int64_t fseen = 0;
    int64_t filesize = 0;
    int32_t pccount = 0;
};

// The icache's data destructor for the entries; ignores null.
void DeleteMd5FileCacheEntry(void* entry);

}  // namespace Orvex

#endif
