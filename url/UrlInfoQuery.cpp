#include "url/UrlInfoQuery.h"

#include "core/StringUtil.h"
#include "orvex/Log.h"

namespace Orvex {

UrlInfoQuery::UrlInfoQuery() : UrlQuery("getinfo", "UrlInfoQuery: Receive") {}

bool UrlInfoQuery::Prepare(const std::vector<const UrlInfoRequest*>& records) {
    Log(5, "UrlInfoQuery: Prepare");
    return PrepareUrls(records);
}

bool UrlInfoQuery::GetNext(UrlInfoRequest& scratch) {
    const cJSON* result = NextResult();
    if (!result) return false;
    scratch.info = UrlInfo();
    if (const char* url = GetString(result, "url")) SafeStrCopy(scratch.url, url, kUrlTextBytes);
    const cJSON* answer = AnswerOf(result);
    if (!answer) return false;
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
    return true;
}

}  // namespace Orvex
