#include "url/UrlInfoQuery.h"

#include "core/StringUtil.h"
#include "orvex/Log.h"

namespace Orvex {

UrlInfoQuery::UrlInfoQuery() : UrlQuery("getinfo", "UrlInfoQuery: Receive") {}

bool UrlInfoQuery::Prepare(const std::vector<const UrlInfoRequest*>& records) {
    Log(5, "UrlInfoQuery: Prepare");
    return PrepareUrls(records);
}

NextItem UrlInfoQuery::GetNext(UrlInfoRequest& scratch) {
    const cJSON* result = NextResult();
    if (!result) return NextItem::End;
    // Only the texts' first bytes: clearing both 2 KiB arrays for every item would cost more
    // than reading it.
    scratch.url[0] = '\0';
    scratch.lcp[0] = '\0';
    scratch.info = UrlInfo();
    const char* url = GetString(result, "url");
    const cJSON* answer = AnswerOf(result);
    if (!url || !answer) return NextItem::Skipped;
    SafeStrCopy(scratch.url, url, kUrlTextBytes);
    if (GetInt(answer, "a1cat") == 1) scratch.info.flags |= kUrlInfoA1Cat;
    if (const char* lcp = GetString(answer, "lcp")) SafeStrCopy(scratch.lcp, lcp, kUrlTextBytes);
    scratch.info.reputation = static_cast<uint8_t>(GetInt(answer, "reputation"));
    const cJSON* cats = GetArray(answer, "cats");
    int read = ArraySize(cats);
    if (read > static_cast<int>(kUrlInfoCategories)) read = kUrlInfoCategories;
    for (int i = 0; i < read; ++i) {
        const cJSON* cat = cJSON_GetArrayItem(cats, i);
        scratch.info.cats[i].catid = static_cast<uint8_t>(GetInt(cat, "catid"));
        scratch.info.cats[i].conf = static_cast<uint8_t>(GetInt(cat, "conf"));
    }
    return NextItem::Read;
}

}  // namespace Orvex
