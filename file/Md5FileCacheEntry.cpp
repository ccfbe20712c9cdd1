#include "file/Md5FileCacheEntry.h"

#include <cstring>

#include "core/StringUtil.h"

namespace Orvex {

void Md5FileCacheEntry::Assign(const Md5FileInformation& record) {
    det.assign(record.det, strnlen(record.det, sizeof(record.det)));
    malwaregroup.assign(record.malwaregroup,
                        strnlen(record.malwaregroup, sizeof(record.malwaregroup)));
    detdate = record.detdate;
    fseen = record.fseen;
    filesize = record.filesize;
    pccount = record.pccount;
}

void Md5FileCacheEntry::CopyTo(Md5FileInformation& record) const {
    record.detdate = static_cast<int32_t>(detdate);
    record.fseen = static_cast<int32_t>(fseen);
    record.filesize = filesize;
    record.pccount = pccount;
    // Empty texts too: a record reused for another digest must not keep the last one's verdict.
    SafeStrCopy(record.det, det.c_str(), sizeof(record.det));
    SafeStrCopy(record.malwaregroup, malwaregroup.c_str(), sizeof(record.malwaregroup));
}

void DeleteMd5FileCacheEntry(void* entry) {
    delete static_cast<Md5FileCacheEntry*>(entry);
}

}  // namespace Orvex
