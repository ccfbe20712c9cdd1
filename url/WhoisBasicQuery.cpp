#include "url/WhoisBasicQuery.h"

#include <string>

#include "orvex/Log.h"
#include "url/WhoisMembers.h"

namespace Orvex {

WhoisBasicQuery::WhoisBasicQuery() : UrlQuery("getwhoisinfo", "WhoisBasicQuery: Receive") {}

bool WhoisBasicQuery::Prepare(const WhoisBasicRequest* records, unsigned count) {
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    if (count > 0) AddRequestIdText(root, records[0].requestid);
    cJSON* urls = cJSON_AddArrayToObject(root, "urls");
    for (unsigned i = 0; urls && i < count; ++i) {
        if (records[i].status != StatusPending) continue;
        cJSON_AddItemToArray(urls, cJSON_CreateString(records[i].host.c_str()));
    }
    AddEnvelope(root, GetQueryTag());
    SetRequest(root);
    return true;
}

bool WhoisBasicQuery::GetNext(WhoisBasicRequest& record) {
    if (!Results() || ResultCount() == 0) return false;
    // Every record searches all results: two records of one host take the same result. A result
    // of the host without its answer object is passed over for a later one.
    const cJSON* answer = nullptr;
    bool named = false;
    const cJSON* candidate = nullptr;
    cJSON_ArrayForEach(candidate, Results()) {
        const char* url = GetString(candidate, "url");
        if (!url || record.host != url) continue;
        named = true;
        answer = AnswerOf(candidate);
        if (answer) break;
    }
    if (!named) {
        record.status = StatusNoResult;
        return false;
    }
    if (!answer) return false;
    WhoisBasicData& whois = record.whois;
    if (GetInt(answer, "errorcode") != 0) {
        whois.valid = false;
        GetString(answer, "errormsg", whois.errormsg);
        record.status = StatusFailed;
        return true;
    }
    for (const WhoisMember& member : kWhoisMembers) {
        if (!GetString(answer, member.name, whois.*member.field)) return false;
    }
    record.status = StatusCloud;
    whois.valid = true;
    return true;
}

}  // namespace Orvex
