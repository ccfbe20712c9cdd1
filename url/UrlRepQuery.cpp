#include "url/UrlRepQuery.h"

#include "core/StringUtil.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// The member must be there with the JSON type asked for; otherwise the reply is not read further.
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

bool UrlRepQuery::GetNext(UrlReputationRequest& scratch) {
    const cJSON* result = NextResult();
    if (!result) return false;
    scratch.result = UrlReputation();
    if (const char* url = GetString(result, "url")) SafeStrCopy(scratch.url, url, kUrlTextBytes);
    const cJSON* answer = AnswerOf(result);
    if (!answer) return false;
    UrlReputation& out = scratch.result;

    if (!HasNumber(answer, "reputation", "reputation")) return false;
    int32_t reputation = GetInt(answer, "reputation");
    out.reputation = static_cast<uint8_t>(reputation < 0 ? 0 : reputation);

    const char* country = GetString(answer, "country");
    if (!country) {
        Log(2, "UrlRepQuery: wrong type returned for country");
        return false;
    }
    // The field holds three characters and the terminator.
    SafeStrCopy(out.country, country, sizeof(out.country));

    if (!HasNumber(answer, "popularity", "popularity")) return false;
    out.popularity = static_cast<uint8_t>(GetInt(answer, "popularity"));
    if (!HasNumber(answer, "age", "age")) return false;
    out.age = static_cast<uint16_t>(GetInt(answer, "age"));
    if (!HasNumber(answer, "threathistory", "threat history")) return false;
    out.threathistory = static_cast<uint8_t>(GetInt(answer, "threathistory"));
    return true;
}

}  // namespace Orvex
