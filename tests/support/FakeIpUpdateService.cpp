#include "tests/support/FakeIpUpdateService.h"

namespace OrvexTest {

namespace {

cJSON* Items(const std::vector<IpUpdateItem>& items) {
    cJSON* array = cJSON_CreateArray();
    for (const IpUpdateItem& item : items) {
        cJSON_AddItemToArray(
            array, FakeLocalDbService::FileItem(item.order, item.name, item.md5, item.location));
    }
    return array;
}

void AddNumber(cJSON* object, const char* name, const std::optional<int>& value) {
    if (value) cJSON_AddNumberToObject(object, name, *value);
}

}  // namespace

FakeIpUpdateService::FakeIpUpdateService(FakeCloudService& service)
    : FakeLocalDbService(service, "getipfile", GetIpFileReply({})) {}

cJSON* FakeIpUpdateService::GetIpFileReply(const std::vector<IpUpdateElement>& elements) {
    cJSON* results = cJSON_CreateArray();
    for (const IpUpdateElement& element : elements) {
        cJSON* getipfile = cJSON_CreateObject();
        AddNumber(getipfile, "file_status", element.fileStatus);
        AddNumber(getipfile, "update_status", element.updateStatus);
        AddNumber(getipfile, "new_major", element.newMajor);
        AddNumber(getipfile, "new_minor", element.newMinor);
        if (!element.files.empty()) cJSON_AddItemToObject(getipfile, "files", Items(element.files));
        if (!element.rtus.empty())
            cJSON_AddItemToObject(getipfile, "ip_updates", Items(element.rtus));
        cJSON* queries = cJSON_CreateObject();
        cJSON_AddItemToObject(queries, "getipfile", getipfile);
        cJSON* result = cJSON_CreateObject();
        if (element.localdb) cJSON_AddStringToObject(result, "localdb", element.localdb->c_str());
        cJSON_AddItemToObject(result, "queries", queries);
        cJSON_AddItemToArray(results, result);
    }
    return FakeCloudService::StatusReply(200, results);
}

}  // namespace OrvexTest
