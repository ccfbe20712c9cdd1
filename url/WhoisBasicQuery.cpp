#include "url/WhoisBasicQuery.h"

#include <string>

#include "orvex/Log.h"

namespace Orvex {

namespace {

// The texts of a complete record, in the order they are read.
struct WhoisMember {
    const char* name;
    std::string WhoisBasicData::*field;
};
const WhoisMember kWhoisMembers[] = {
    {"domainname", &WhoisBasicData::domainname},
    {"audit_auditupdateddate", &WhoisBasicData::audit_auditupdateddate},
    {"contactemail", &WhoisBasicData::contactemail},
    {"createddate", &WhoisBasicData::createddate},
    {"expiresdate", &WhoisBasicData::expiresdate},
    {"nameservers", &WhoisBasicData::nameservers},
    {"registrarname", &WhoisBasicData::registrarname},
    {"standardregcreateddate", &WhoisBasicData::standardregcreateddate},
    {"standardregexpiresdate", &WhoisBasicData::standardregexpiresdate},
    {"standardregupdateddate", &WhoisBasicData::standardregupdateddate},
    {"registrant_city", &WhoisBasicData::registrant_city},
    {"registrant_country", &WhoisBasicData::registrant_country},
    {"registrant_email", &WhoisBasicData::registrant_email},
    {"registrant_name", &WhoisBasicData::registrant_name},
    {"registrant_organization", &WhoisBasicData::registrant_organization},
    {"registrant_postalcode", &WhoisBasicData::registrant_postalcode},
    {"registrant_state", &WhoisBasicData::registrant_state},
    {"registrant_street1", &WhoisBasicData::registrant_street1},
    {"registrant_telephone", &WhoisBasicData::registrant_telephone},
};

}  // namespace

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
    // Every record searches all results: two records of one host take the same result.
    const cJSON* result = nullptr;
    for (int32_t i = 0; i < ResultCount() && !result; ++i) {
        const cJSON* candidate = cJSON_GetArrayItem(Results(), i);
        const char* url = GetString(candidate, "url");
        if (url && record.host == url) result = candidate;
    }
    if (!result) {
        record.status = StatusNoResult;
        return false;
    }
    const cJSON* answer = AnswerOf(result);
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
