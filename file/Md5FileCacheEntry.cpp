#include "file/Md5FileCacheEntry.h"

#include <cstring>

#include "core/StringUtil.h"

namespace Orvex {

void Md5FileCacheEntry::Assign(const Md5FileInformation& record) {
    SafeStrCopy(det, record.det, sizeof(det));
    detdate = record.detdate;
    fseen = record.fseen;
    filesize = record.filesize;
    pccount = record.pccount;
}

void Md5FileCacheEntry::CopyTo(Md5FileInformation& record, const char* malwaregroup,
                               size_t size) const {
    record.detdate = detdate;
    record.fseen = fseen;
    record.filesize = filesize;
    record.pccount = pccount;
    // Empty texts too: a record reused for another digest must not keep the last one's verdict.
    SafeStrCopy(record.det, det, sizeof(record.det));
    const size_t kept = size < sizeof(record.malwaregroup) ? size : sizeof(record.malwaregroup) - 1;
    memcpy(record.malwaregroup, malwaregroup, kept);
    record.malwaregroup[kept] = '\0';
}

}  // namespace Orvex
