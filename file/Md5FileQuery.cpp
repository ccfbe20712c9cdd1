/*
 * Builds one JSON request for a batch of digests and unpacks the reply, one verdict for each
 * GetNext call that returns Read.
 */
#include "file/Md5FileQuery.h"

#include <cjson/cJSON.h>

#include "core/StringUtil.h"
#include "orvex/Log.h"

namespace Orvex {

Md5FileQuery::Md5FileQuery() : LevelQuery("1.0/file", "getinfo", "Md5FileQuery: Receive") {}

bool Md5FileQuery::Prepare(const std::vector<const Md5FileInformation*>& records) {
    if (records.empty()) return false;
    cJSON* root = cJSON_CreateObject();
    // A failed allocation goes through SetRequest as well, so its result is what Prepare returns
    // in both cases.
    if (!root) return SetRequest(nullptr);
    cJSON* files = cJSON_AddArrayToObject(root, "files");
    for (size_t i = 0; files && i < records.size(); ++i) {
        cJSON_AddItemToArray(files, cJSON_CreateString(records[i]->md5));
    }
    AddQueries(root, GetQueryTag());
    AddRequestIdNumber(root, records[0]->requestid);
    AddCredentials(root);
    return SetRequest(root);
}

NextItem Md5FileQuery::GetNext(Md5FileInformation& item) {
    // item is written only after Read; every other outcome goes back to the caller with item
    // unchanged.
    const NextItem next = NextAnswer();
    if (next != NextItem::Read) return next;
    // A missing text reads as empty and a missing number as 0, so nothing of an item used before
    // survives.
    SafeStrCopy(item.md5, GetStringValue("md5"), sizeof(item.md5));
    SafeStrCopy(item.det, GetStringValue("det"), sizeof(item.det));
    SafeStrCopy(item.malwaregroup, GetStringValue("malwaregroup"), sizeof(item.malwaregroup));
    item.detdate = GetIntegerValue("detdate");
    item.fseen = GetIntegerValue("fseen");
    item.pccount = GetIntegerValue("pccount");
    // The field holds 64 bits: sizes of 2 GiB and more are kept, not cut to the 32-bit range.
    item.filesize = LevelInt64("filesize");
    return NextItem::Read;
}

}  // namespace Orvex
