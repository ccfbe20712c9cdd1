#include "engine/LevelQuery.h"

#include <cjson/cJSON.h>

#include "orvex/Log.h"

namespace Orvex {

namespace {

bool IsNumber(const cJSON* item) {
    return cJSON_IsNumber(item);
}
bool IsText(const cJSON* item) {
    return cJSON_IsString(item) && item->valuestring != nullptr;
}
bool IsObject(const cJSON* item) {
    return cJSON_IsObject(item);
}

}  // namespace

LevelQuery::LevelQuery(const char* path, const char* name, const char* receiveTrace)
    : Query(path, name), m_receiveTrace(receiveTrace) {}

bool LevelQuery::Receive() {
    Log(5, "%s", m_receiveTrace);
    m_item = m_queries = m_answer = nullptr;
    m_reading = false;
    if (!Query::Receive()) return false;
    if (!HasRoot()) return true;
    const cJSON* results = GetArray(GetRoot(), "results");
    m_item = results ? results->child : nullptr;
    m_queries = GetObject(m_item, "queries");
    m_answer = GetObject(m_queries, GetQueryTag());
    return true;
}

void LevelQuery::Advance() {
    if (!m_item) return;
    m_item = m_item->next;
    m_queries = GetObject(m_item, "queries");
    m_answer = GetObject(m_queries, GetQueryTag());
}

NextItem LevelQuery::NextAnswer() {
    if (m_reading) Advance();
    m_reading = true;
    if (!m_item) return NextItem::End;
    return m_answer ? NextItem::Read : NextItem::Skipped;
}

const cJSON* LevelQuery::LevelWith(const char* key, bool (*holds)(const cJSON*)) const {
    const cJSON* levels[] = {m_answer, m_queries, m_item, GetRoot()};
    for (const cJSON* level : levels) {
        if (!level) continue;
        const cJSON* member = cJSON_GetObjectItem(level, key);
        if (member && (!holds || holds(member))) return level;
    }
    return nullptr;
}

int32_t LevelQuery::LevelInt(const char* key) const {
    return GetInt(LevelWith(key, &IsNumber), key);
}

int64_t LevelQuery::LevelInt64(const char* key) const {
    return GetInt64(LevelWith(key, &IsNumber), key);
}

double LevelQuery::LevelDouble(const char* key) const {
    return GetDouble(LevelWith(key, &IsNumber), key);
}

const char* LevelQuery::LevelText(const char* key) const {
    const char* text = GetString(LevelWith(key, &IsText), key);
    return text ? text : "";
}

const cJSON* LevelQuery::LevelObject(const char* key) const {
    return GetObject(LevelWith(key, &IsObject), key);
}

}  // namespace Orvex
