// The "getinfo" query on "1.0/file": one request for the digests the file cache did not answer,
// and the reading of the reply's verdicts one element at a time. A member of its Md5FileTask,
// used by the task's one thread.
#ifndef ORVEX_FILE_MD5FILEQUERY_H
#define ORVEX_FILE_MD5FILEQUERY_H

#include <cstdint>
#include <vector>

#include "engine/LevelQuery.h"
#include "orvex/FileLookup.h"

namespace Orvex {

class Md5FileQuery : public LevelQuery {
  public:
    Md5FileQuery();

    // The request for the records' digests, in array order with duplicates kept; "requestid"
    // is that of the first record. False for no records.
    bool Prepare(const std::vector<const Md5FileInformation*>& records);
    // Reads the next verdict into item, every field but requestid and status. An element
    // without its answer object is skipped.
    NextItem GetNext(Md5FileInformation& item);

    // The value of key at the first level that holds it as a number (limited to the signed
    // 32-bit range), resp. as a text; 0 or the empty text when none does.
    int32_t GetIntegerValue(const char* key) const { return LevelInt(key); }
    const char* GetStringValue(const char* key) const { return LevelText(key); }
};

}  // namespace Orvex

#endif
