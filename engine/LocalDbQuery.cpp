#include "engine/LocalDbQuery.h"

#include <cjson/cJSON.h>

#include "orvex/Log.h"

namespace Orvex {

LocalDbQuery::LocalDbQuery(const char* name, const char* traceName)
    : Query("1.0/localdb", name), m_traceName(traceName), m_results(nullptr), m_count(0) {}

bool LocalDbQuery::Receive() {
    Log(5, "%s: Receive", m_traceName);
    return ReceiveResults(m_results, m_count);
}

bool LocalDbQuery::PrepareLocalDbs(const std::vector<std::string>& localdbs) {
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    cJSON* list = cJSON_AddArrayToObject(root, "localdbs");
    for (const std::string& localdb : localdbs) {
        if (list) cJSON_AddItemToArray(list, cJSON_CreateString(localdb.c_str()));
    }
    AddEnvelope(root, GetQueryTag());
    AddInteger(root, "nocache", 1);
    SetRequest(root);
    return true;
}

UpdateData LocalDbQuery::ReadItem(const cJSON* element) {
    UpdateData item;
    item.order = GetInt(element, "order");
    item.name = StringOf(element, "name");
    item.md5 = Lower(StringOf(element, "md5"));
    item.location = StringOf(element, "location");
    return item;
}

std::string LocalDbQuery::Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string LocalDbQuery::StringOf(const cJSON* object, const char* name) {
    const char* text = GetString(object, name);
    return text ? text : "";
}

}  // namespace Orvex
