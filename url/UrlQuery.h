// Base of the queries on the service path "1.0/url" whose reply carries a "results" array: the
// request over the urls of a record array, and a cursor over the results. A member of its task,
// used by the task's one thread.
#ifndef ORVEX_URL_URLQUERY_H
#define ORVEX_URL_URLQUERY_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <vector>

#include "engine/Query.h"

namespace Orvex {

class UrlQuery : public Query {
  public:
    // receiveTrace is the trace line of Receive; name and receiveTrace must outlive the query.
    UrlQuery(const char* name, const char* receiveTrace);

    // Query::Receive, then takes the reply's "results" (none without a parsed reply).
    bool Receive() override;

  protected:
    // The category and reputation requests: "requestid" of the first record, the records' urls
    // as written, the envelope, "a1cat" and "reputation". Always true.
    template <typename Record>
    bool PrepareUrls(const std::vector<const Record*>& records) {
        cJSON* root = cJSON_CreateObject();
        if (!root) return SetRequest(nullptr);
        if (!records.empty()) AddRequestIdText(root, records[0]->requestid);
        cJSON* urls = cJSON_AddArrayToObject(root, "urls");
        for (size_t i = 0; urls && i < records.size(); ++i) {
            cJSON_AddItemToArray(urls, cJSON_CreateString(records[i]->url));
        }
        AddEnvelope(root, GetQueryTag());
        AddInteger(root, "a1cat", 1);
        AddInteger(root, "reputation", 1);
        SetRequest(root);
        return true;
    }

    // The next result, null when none is left. Walks the array's links, so reading a reply of n
    // results takes n steps, not n*n/2 (cJSON_GetArrayItem counts from the start each time).
    const cJSON* NextResult();
    // The object "queries"."<query name>" of a result, null when either is missing.
    const cJSON* AnswerOf(const cJSON* result) const;
    const cJSON* Results() const { return m_results; }
    int32_t ResultCount() const { return m_count; }

  private:
    const char* m_receiveTrace;
    cJSON* m_results;
    // The result NextResult gives next (at index m_next) in the array m_cursorArray; found again
    // from the start after a Receive.
    const cJSON* m_cursor;
    const cJSON* m_cursorArray;
    int32_t m_next;
    int32_t m_count;
};

}  // namespace Orvex

#endif
