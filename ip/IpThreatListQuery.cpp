/*
 * Asks for the threat type names and reads them into a map by bit number. Prepare, Receive and
 * GetResult run in that order, with m_threats carrying the found array from Receive to GetResult.
 */
#include "ip/IpThreatListQuery.h"

#include "orvex/Log.h"

namespace Orvex {

IpThreatListQuery::IpThreatListQuery() : Query("1.0/ip", "getthreatlist"), m_threats(nullptr) {}

bool IpThreatListQuery::Prepare() {
    Log(5, "IpThreatListQuery: Prepare");
    cJSON* root = cJSON_CreateObject();
    AddEnvelope(root, GetQueryTag());
    return SetRequest(root);
}

bool IpThreatListQuery::Receive() {
    Log(5, "IpThreatListQuery: Receive");
    if (!Query::Receive()) return false;
    // A missing parsed reply still counts as received; m_threats keeps its null and GetResult then
    // gives false.
    if (!HasRoot()) return true;
    const cJSON* results = GetArray(GetRoot(), "results");
    const cJSON* first = results ? cJSON_GetArrayItem(results, 0) : nullptr;
    m_threats = GetArray(GetObject(first, "queries"), "threats");
    return true;
}

bool IpThreatListQuery::GetResult(std::map<int32_t, std::string>& types) const {
    if (ArraySize(m_threats) == 0) return false;
    const cJSON* threat = nullptr;
    cJSON_ArrayForEach(threat, m_threats) {
        const cJSON* bit = cJSON_GetObjectItem(threat, "bit");
        const char* category = GetString(threat, "category");
        // An incomplete element is passed over, and the others still count.
        if (!cJSON_IsNumber(bit) || !category) continue;
        types[GetInt(threat, "bit")] = category;
    }
    return true;
}

}  // namespace Orvex
