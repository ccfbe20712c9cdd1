#include "url/UrlQuery.h"

#include "orvex/Log.h"

namespace Orvex {

UrlQuery::UrlQuery(const char* name, const char* receiveTrace)
    : Query("1.0/url", name),
      m_receiveTrace(receiveTrace),
      m_results(nullptr),
      m_cursor(nullptr),
      m_cursorArray(nullptr),
      m_next(0),
      m_count(0) {}

bool UrlQuery::Receive() {
    Log(5, "%s", m_receiveTrace);
    // A new reply may sit where the old one was: the cursor is found again on the next read.
    m_cursorArray = nullptr;
    return ReceiveResults(m_results, m_count);
}

const cJSON* UrlQuery::NextResult() {
    if (!m_results || m_next >= m_count) return nullptr;
    if (m_cursorArray != m_results) {
        m_cursorArray = m_results;
        m_cursor = m_results->child;
        for (int32_t i = 0; m_cursor && i < m_next; ++i) m_cursor = m_cursor->next;
    }
    const cJSON* result = m_cursor;
    if (!result) return nullptr;
    m_cursor = result->next;
    ++m_next;
    return result;
}

const cJSON* UrlQuery::AnswerOf(const cJSON* result) const {
    return GetObject(GetObject(result, "queries"), GetQueryTag());
}

}  // namespace Orvex
