/*
 * Builds the request for new IP database files and sorts its reply into a DbUpdate. Prepare writes
 * one version text for each file type enabled in the configured mask; GetResult walks the answers,
 * gathering files from many elements but real-time items from just one, and takes over new version
 * numbers at the end.
 */
#include "ip/IpUpdateQuery.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "ip/IpDbFiles.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr int kThreatTypes = 32;
constexpr size_t kLocalDbTextBytes = 64;
// "file_status" above this: the element brings no files for its type.
constexpr int kLastFileStatusRead = 700;
// The only "update_status" under which an element's RTU items are read.
constexpr int kRtuUpdateStatus = 201;
constexpr int32_t kNoDatabaseId = -1;
// The service's database number kept under type IpDbFiles::kDatabase12Type.
constexpr int kDatabase12 = 12;

// The member when it is a JSON number, else null.
const cJSON* NumberMember(const cJSON* object, const char* name) {
    const cJSON* item = object ? cJSON_GetObjectItem(object, name) : nullptr;
    return cJSON_IsNumber(item) ? item : nullptr;
}

int32_t DatabaseId(const cJSON* element) {
    const cJSON* localdb = cJSON_GetObjectItem(element, "localdb");
    // atoi stops at the first character that is no digit, so "4|7|2" gives 4.
    return cJSON_IsString(localdb) ? atoi(localdb->valuestring) : kNoDatabaseId;
}

// Appends the items of array to list, stopping at a missing one.
void AppendItems(const cJSON* array, int32_t databaseId, std::vector<UpdateData>& list,
                 int32_t* lastOrder) {
    for (const cJSON* element = array ? array->child : nullptr; element; element = element->next) {
        UpdateData item = LocalDbQuery::ReadItem(element);
        item.localdb = databaseId;
        list.push_back(item);
        // The last item with a numeric order sets the number, not the one with the highest.
        if (lastOrder && NumberMember(element, "order")) *lastOrder = item.order;
    }
}

}  // namespace

IpUpdateQuery::IpUpdateQuery() : LocalDbQuery("getipfile", "IpUpdateQuery") {}

bool IpUpdateQuery::Prepare(int32_t major, int32_t minor, int32_t update) {
    Log(5, "IpUpdateQuery: Prepare");
    const uint32_t mask = Configuration::Instance().GetIpFileMask();
    std::vector<std::string> localdbs;
    for (int type = 0; type < kThreatTypes; ++type) {
        // Mask 5, for instance, asks for types 0 and 2.
        if ((mask & (1u << type)) == 0) continue;
        // Only the version lookup uses the replacement key; the text sent still names type 12.
        const uint32_t key =
            type == kDatabase12 ? IpDbFiles::kDatabase12Type : static_cast<uint32_t>(type);
        auto own = m_typeVersions.find(key);
        const IpTypeVersion version =
            own != m_typeVersions.end() ? own->second : IpTypeVersion{major, minor};
        char localdb[kLocalDbTextBytes];
        // Type 4 at major 7, minor 2 with update 15 becomes "4|7|2|15".
        snprintf(localdb, sizeof localdb, "%d|%d|%d|%d", type, version.major, version.minor,
                 update);
        localdbs.push_back(localdb);
    }
    return PrepareLocalDbs(localdbs);
}

bool IpUpdateQuery::GetResult(DbUpdate& update) {
    if (!Results()) return false;
    int32_t newMajor = 0;
    int32_t newMinor = 0;
    int32_t updateNumber = 0;
    for (const cJSON* element = Results()->child; element; element = element->next) {
        const int32_t databaseId = DatabaseId(element);
        const cJSON* answer = GetObject(GetObject(element, "queries"), "getipfile");
        // Items of earlier elements stay in update on this return, so its lists are complete only
        // after true.
        if (!answer) return false;
        const cJSON* fileStatus = NumberMember(answer, "file_status");
        // 700 is still read, 701 is not; an element without a numeric status is read as well.
        if (fileStatus && fileStatus->valuedouble > kLastFileStatusRead) continue;
        // Once a non-zero major is found, later elements no longer change either number.
        if (newMajor == 0) {
            if (NumberMember(answer, "new_major")) newMajor = GetInt(answer, "new_major");
            if (NumberMember(answer, "new_minor")) newMinor = GetInt(answer, "new_minor");
        }
        AppendItems(GetArray(answer, "files"), databaseId, update.files, nullptr);
        // The first element that brings real-time items is the only one used for them; later ones
        // add just their files.
        if (!update.rtus.empty()) continue;
        const cJSON* updateStatus = NumberMember(answer, "update_status");
        // A missing status does not stop the reading, but a numeric one other than 201 does.
        if (updateStatus && GetInt(answer, "update_status") != kRtuUpdateStatus) continue;
        AppendItems(GetArray(answer, "ip_updates"), kNoDatabaseId, update.rtus, &updateNumber);
    }
    // Without a new major the caller's version and update number stay as they are, even if files
    // or items were added.
    if (newMajor != 0) {
        update.major = newMajor;
        update.minor = newMinor;
        update.update = updateNumber;
    }
    return true;
}

}  // namespace Orvex
