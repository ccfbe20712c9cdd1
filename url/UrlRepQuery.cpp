#include "url/UrlRepQuery.h"

#include "core/StringUtil.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// The member must be there with the JSON type asked for; otherwise the item is not read.
bool HasNumber(const cJSON* object, const char* name, const char* what) {
    if (cJSON_IsNumber(cJSON_GetObjectItem(object, name))) return true;
    Log(2, "UrlRepQuery: wrong type returned for %s", what);
    return false;
}

}  // namespace

UrlRepQuery::UrlRepQuery() : UrlQuery("getrepinfo", "UrlRepQuery: Receive") {}

bool UrlRepQuery::Prepare(const std::vector<const UrlReputationRequest*>& records) {
    return PrepareUrls(records);
}

NextItem UrlRepQuery::GetNext(UrlReputationRequest& scratch) {
    const cJSON* result = NextResult();
    if (!result) return NextItem::End;
    scratch.url[0] = '\0';
    scratch.result = UrlReputation();
    const char* url = GetString(result, "url");
    const cJSON* answer = AnswerOf(result);
    if (!url || !answer) return NextItem::Skipped;
    SafeStrCopy(scratch.url, url, kUrlTextBytes);
    UrlReputation& out = scratch.result;

    if (!HasNumber(answer, "reputation", "reputation")) return NextItem::Skipped;
    int32_t reputation = GetInt(answer, "reputation");
    out.reputation = static_cast<uint8_t>(reputation < 0 ? 0 : reputation);

    const char* country = GetString(answer, "country");
    if (!country) {
        Log(2, "UrlRepQuery: wrong type returned for country");
        return NextItem::Skipped;
    }
    // The field holds three characters and the terminator.
    SafeStrCopy(out.country, country, sizeof(out.country));

    if (!HasNumber(answer, "popularity", "popularity")) return NextItem::Skipped;
    out.popularity = static_cast<uint8_t>(GetInt(answer, "popularity"));
    if (!HasNumber(answer, "age", "age")) return NextItem::Skipped;
    out.age = static_cast<uint16_t>(GetInt(answer, "age"));
    if (!HasNumber(answer, "threathistory", "threat history")) return NextItem::Skipped;
    out.threathistory = static_cast<uint8_t>(GetInt(answer, "threathistory"));
    return NextItem::Read;
}

}  // namespace Orvex
