#include "url/UrlUpdateQuery.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>

#include "core/Configuration.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr size_t kLocalDbTextBytes = 64;

}  // namespace

UrlUpdateQuery::UrlUpdateQuery() : LocalDbQuery("geturlfile", "UrlUpdateQuery"), m_index(0) {}

bool UrlUpdateQuery::Prepare(int32_t major, int32_t minor, int32_t update) {
    char localdb[kLocalDbTextBytes];
    snprintf(localdb, sizeof localdb, "%d|%d|%d|%d",
             static_cast<int>(Configuration::Instance().GetUrlDatabaseType()), major, minor,
             update);
    return PrepareLocalDbs({localdb});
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
    if (!Results() || m_index >= ResultCount()) return false;
    const cJSON* result = cJSON_GetArrayItem(Results(), m_index);
    const cJSON* answer = GetObject(GetObject(result, "queries"), "geturlfile");
    if (!answer) return false;

    const cJSON* fileItems = GetArray(answer, "files");
    std::string newMd5 = Lower(StringOf(answer, "new_md5"));
    // Walked by their links: indexing each item would count from the start every time.
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, fileItems) {
        UpdateData item = ReadItem(element);
        item.new_md5 = newMd5;
        files.push_back(item);
    }

    const cJSON* rtuItems = GetArray(answer, "url_updates");
    cJSON_ArrayForEach(element, rtuItems) {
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
