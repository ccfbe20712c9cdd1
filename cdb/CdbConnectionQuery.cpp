/*
 * Sends one connection query and sorts the related items of its reply into the request's lists by
 * threat level. Prepare must come first, because GetResult finds the answer by the item that was
 * sent. GetResult then checks the number of levels, appends the records and sets the final status
 * last.
 */
#include "cdb/CdbConnectionQuery.h"

#include "orvex/Log.h"

namespace Orvex {

CdbConnectionQuery::CdbConnectionQuery(const char* name, bool sendsHost)
    : CdbQuery(name), m_sendsHost(sendsHost) {}

bool CdbConnectionQuery::Prepare(const CdbConnectionRequest& request) {
    Log(5, "CdbConnectionQuery: Prepare");
    const bool byHost = m_sendsHost && !request.host.empty();
    return PrepareConn(byHost ? request.host : request.item, request.section, request.threat_level,
                       request.limit, request.requestid);
}

bool CdbConnectionQuery::GetResult(CdbConnectionRequest& request) const {
    // Matched by what was sent, which may be the host rather than request.item.
    const cJSON* answer = Answer(SentItem().c_str(), request.status);
    if (!answer) return false;
    // The reply's section decides the kind of the records, not the section asked for.
    const CdbInfoType kind = GetInfoType(GetString(answer, "section"));
    const cJSON* levels = GetArray(answer, "threat_levels");
    bool found = false;
    if (levels) {
        // Checked before anything is appended, since i indexes the fixed set of lists.
        if (ArraySize(levels) > static_cast<int>(kCdbThreatLevels)) return false;
        size_t i = 0;
        const cJSON* level = nullptr;
        cJSON_ArrayForEach(level, levels) {
            std::vector<std::shared_ptr<CdbInfo>>& list = request.results[i];
            const cJSON* item = nullptr;
            if (cJSON_IsArray(level) && kind != CdbNoType) {
                cJSON_ArrayForEach(item, level) {
                    if (IsNull(item)) continue;
                    const cJSON* info = Member(item, "info");
                    if (IsNull(info)) continue;
                    std::shared_ptr<CdbInfo> record = ParseInfo(kind, info);
                    if (record) list.push_back(std::move(record));
                }
            }
            if (!list.empty()) found = true;
            // Advances past a level that is no array too, so later ones keep their place: [[a],
            // null, [b]] fills lists 0 and 2.
            ++i;
        }
    }
    // A reply without "threat_levels" is still an answer: no result, but true.
    request.status = found ? StatusCloud : StatusNoResult;
    return true;
}

}  // namespace Orvex
