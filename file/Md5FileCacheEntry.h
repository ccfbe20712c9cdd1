// One verdict kept by the file cache: the answer fields of an Md5FileInformation but the malware
// group, which the cache stores once for all the verdicts that name it. Copied bytewise into the
// cache's blocks; not shared between threads otherwise.
#ifndef ORVEX_FILE_MD5FILECACHEENTRY_H
#define ORVEX_FILE_MD5FILECACHEENTRY_H

#include <cstddef>
#include <cstdint>

#include "orvex/FileLookup.h"

namespace Orvex {

struct Md5FileCacheEntry {
    void Assign(const Md5FileInformation& record);
    // Fills the record's answer fields with exactly the stored verdict and the given group,
    // empty texts too. md5, requestid and status are not touched.
    void CopyTo(Md5FileInformation& record, const char* malwaregroup, size_t size) const;

    int64_t filesize = 0;
    // The record's dates are 32-bit: kept as they are, they come back as the 64-bit entry the
    // service's verdict was once widened to would give them.
    int32_t detdate = 0;
    int32_t fseen = 0;
    int32_t pccount = 0;
    char det[kMd5FileDetBytes] = {};
};

}  // namespace Orvex

#endif
