#include "url/UrlUpdateQuery.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>

#include "core/Configuration.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr size_t kLocalDbTextBytes = 64;

// The service may send digests in capitals; the manager compares them with computed ones.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string StringOf(const cJSON* object, const char* name) {
    const char* text = Query::GetString(object, name);
    return text ? text : "";
}

}  // namespace

UrlUpdateQuery::UrlUpdateQuery()
    : Query("1.0/localdb", "geturlfile"), m_results(nullptr), m_index(0), m_count(0) {}

bool UrlUpdateQuery::Prepare(int32_t major, int32_t minor, int32_t update) {
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    char localdb[kLocalDbTextBytes];
    snprintf(localdb, sizeof localdb, "%d|%d|%d|%d",
             static_cast<int>(Configuration::Instance().GetUrlDatabaseType()), major, minor,
             update);
    cJSON* localdbs = cJSON_AddArrayToObject(root, "localdbs");
    if (localdbs) cJSON_AddItemToArray(localdbs, cJSON_CreateString(localdb));
    AddEnvelope(root, GetQueryTag());
    cJSON_AddNumberToObject(root, "nocache", 1);
    SetRequest(root);
    return true;
}

bool UrlUpdateQuery::Receive() {
    Log(5, "UrlUpdateQuery: Receive");
    return ReceiveResults(m_results, m_count);
}

std::string UrlUpdateQuery::RtuNameFromLocation(const std::string& location) {
    size_t start = location.find("//");
    start = start == std::string::npos ? 0 : start + 2;
    size_t path = location.find('/', start);
    if (path == std::string::npos) return "";
    size_t end = location.find('?', path);
    if (end == std::string::npos) end = location.size();
    // Only the last segment: the file goes straight into the database directory.
    size_t segment = location.rfind('/', end - 1) + 1;
    return location.substr(segment, end - segment);
}

bool UrlUpdateQuery::GetResult(std::vector<UpdateData>& files, std::vector<UpdateData>& rtus) {
    if (!m_results || m_index >= m_count) return false;
    const cJSON* result = cJSON_GetArrayItem(m_results, m_index);
    const cJSON* answer = GetObject(GetObject(result, "queries"), "geturlfile");
    if (!answer) return false;

    const cJSON* fileItems = GetArray(answer, "files");
    std::string newMd5 = Lower(StringOf(answer, "new_md5"));
    for (int i = 0; i < ArraySize(fileItems); ++i) {
        const cJSON* element = cJSON_GetArrayItem(fileItems, i);
        if (!element) break;
        UpdateData item;
        item.order = GetInt(element, "order");
        item.name = StringOf(element, "name");
        item.md5 = Lower(StringOf(element, "md5"));
        item.location = StringOf(element, "location");
        item.new_md5 = newMd5;
        files.push_back(item);
    }

    const cJSON* rtuItems = GetArray(answer, "url_updates");
    for (int i = 0; i < ArraySize(rtuItems); ++i) {
        const cJSON* element = cJSON_GetArrayItem(rtuItems, i);
        if (!element) break;
        UpdateData item;
        item.order = GetInt(element, "order");
        item.location = StringOf(element, "contentlocation");
        item.md5 = Lower(StringOf(element, "contentchecksum"));
        item.name = RtuNameFromLocation(item.location);
        rtus.push_back(item);
    }
    std::stable_sort(rtus.begin(), rtus.end(), UpdateDataLess);
    return true;
}

}  // namespace Orvex
