#include "url/UrlQuery.h"

#include "orvex/Log.h"

namespace Orvex {

UrlQuery::UrlQuery(const char* name, const char* receiveTrace)
    : Query("1.0/url", name),
      m_receiveTrace(receiveTrace),
      m_results(nullptr),
      m_next(0),
      m_count(0) {}

bool UrlQuery::Receive() {
    Log(5, "%s", m_receiveTrace);
    return ReceiveResults(m_results, m_count);
}

const cJSON* UrlQuery::NextResult() {
    if (!m_results || m_next >= m_count) return nullptr;
    return cJSON_GetArrayItem(m_results, m_next++);
}

const cJSON* UrlQuery::AnswerOf(const cJSON* result) const {
    return GetObject(GetObject(result, "queries"), GetQueryTag());
}

}  // namespace Orvex
