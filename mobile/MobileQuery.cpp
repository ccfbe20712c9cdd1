/*
 * Builds the "getinfo" request for a batch of apps and turns its answers into records one at a
 * time. Prepare writes each app as "id,platform"; GetNext then advances to the next answer and
 * overwrites the caller's record with it. For Android it also attaches a new AndroidData and
 * recovers the alternate key from the echoed "app" text, which is how the cache can later index
 * the answer.
 */
#include "mobile/MobileQuery.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <memory>

#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr size_t kPermissionsReserved = 10;

// The member's text when it is one; value is left as it was otherwise.
void TextMember(const cJSON* object, const char* name, std::string& value) {
    Query::GetString(object, name, value);
}

// The alternate key an "app" echo names: its first comma-separated part, when that is not
// empty and holds no "." (a package name has one); empty otherwise.
std::string AlternateKeyOf(const std::string& echo) {
    // Leading commas are skipped, so ",00ab,android" yields "00ab", as does "00ab,android";
    // "com.sample.app,android" yields an empty text because its first part has a dot.
    const size_t start = echo.find_first_not_of(',');
    if (start == std::string::npos) return "";
    const size_t end = echo.find(',', start);
    std::string part = echo.substr(start, end == std::string::npos ? end : end - start);
    return part.find('.') == std::string::npos ? part : "";
}

}  // namespace

MobileQuery::MobileQuery(bool android)
    : LevelQuery("1.0/app", "getinfo", "MobileQuery: Receive"), m_android(android) {}

bool MobileQuery::Prepare(const std::vector<const MobileAppInfo*>& records) {
    Log(5, "MobileQuery: Prepare");
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    cJSON* apps = cJSON_AddArrayToObject(root, "apps");
    const char* platform = m_android ? "android" : "ios";
    // A failed array allocation leaves apps null and the loop is skipped.
    for (size_t i = 0; apps && i < records.size(); ++i) {
        const MobileAppInfo& record = *records[i];
        // An Android app known only by its alternate key is asked for by that key; for iOS the id
        // is used even when empty.
        const std::string& id = m_android && record.id.empty() ? record.altkey : record.id;
        char text[kAppTextBytes];
        snprintf(text, sizeof(text), "%s,%s", id.c_str(), platform);
        cJSON_AddItemToArray(apps, cJSON_CreateString(text));
    }
    AddQueries(root, GetQueryTag());
    // One id stands for the whole batch, the first record's; the check keeps an empty batch from
    // indexing records[0].
    if (!records.empty()) AddRequestIdNumber(root, records[0]->requestid);
    AddCredentials(root);
    return SetRequest(root);
}

std::string MobileQuery::GetStringValue(const char* key) const {
    const char* text = GetString(LevelWith(key), key);
    // A std::string must not be built from null, so a missing text becomes an empty one.
    return text ? text : "";
}

void MobileQuery::AppendTexts(const char* key, std::vector<std::string>& list) const {
    const cJSON* object = GetJSONObject(key);
    const cJSON* member = nullptr;
    // The loop makes no pass over a null object, so a missing list appends nothing. Members that
    // are not texts are skipped, and items already in the list stay.
    cJSON_ArrayForEach(member, object) {
        if (cJSON_IsString(member) && member->valuestring) list.push_back(member->valuestring);
    }
}

void MobileQuery::GetGooglePlayData(GooglePlayData& block) const {
    const cJSON* store = GetJSONObject("googleplaydata");
    if (!store) return;
    TextMember(store, "applicationtype", block.applicationtype);
    TextMember(store, "category", block.category);
    TextMember(store, "downloadcounttext", block.downloadcounttext);
    TextMember(store, "maturityrating", block.maturityrating);
    TextMember(store, "timestamp", block.timestamp);
    TextMember(store, "title", block.title);
    // Only a JSON number replaces the value: a missing rating, or one sent as the text "4.5",
    // leaves the 0 set by the constructor.
    if (cJSON_IsNumber(cJSON_GetObjectItem(store, "rating"))) {
        block.rating = static_cast<float>(GetDouble(store, "rating"));
    }
    if (cJSON_IsNumber(cJSON_GetObjectItem(store, "ratingscount"))) {
        block.ratingscount = GetInt(store, "ratingscount");
    }
}

void MobileQuery::GetDetectionData(DetectionData& block) const {
    const cJSON* detection = GetJSONObject("detectioninfo");
    if (!detection) return;
    TextMember(detection, "spycategory", block.spycategory);
    TextMember(detection, "spydescription", block.spydescription);
    TextMember(detection, "spyname", block.spyname);
}

void MobileQuery::GetPermissions(std::vector<std::string>& list) const {
    list.reserve(kPermissionsReserved);
    AppendTexts("requestedpermissions", list);
}

void MobileQuery::GetAndroidData(MobileAppInfo& record) const {
    // A new block for each answer: cached entries and host records may share the old one, and
    // writing into it would change theirs too.
    auto data = std::make_shared<AndroidData>();
    GetGooglePlayData(data->googleplaydata);
    GetDetectionData(data->detectioninfo);
    GetPermissions(data->requestedpermissions);
    record.altkey = AlternateKeyOf(GetStringValue("app"));
    // MobileCache::Add takes the alternate key from here, not from the record's altkey, and tells
    // an Android answer by androiddata being set.
    data->key = record.altkey;
    record.androiddata = std::move(data);
}

NextItem MobileQuery::GetNext(MobileAppInfo& record) {
    const NextItem next = NextAnswer();
    // Any outcome but Read leaves the caller's record untouched.
    if (next != NextItem::Read) return next;
    record.Reset();
    // Reset keeps altkey, and an iOS answer does not set it, so a reused record would otherwise
    // carry its former key.
    record.altkey.clear();
    std::string id = GetStringValue("packagename");
    if (id.empty()) id = GetStringValue("appid");
    // The same text serves as packagename and id, even when it came from "appid"; the copy must
    // precede the move, which gives up the local text.
    record.packagename = id;
    record.id = std::move(id);
    record.appname = GetStringValue("appname");
    record.reputation = GetStringValue("reputation");
    record.reputationtype = GetStringValue("reputationtype");
    record.lastreleasedate = GetStringValue("lastreleasedate");
    record.timestamp = GetStringValue("timestamp");
    record.maturityrating = GetStringValue("maturityrating");
    record.customerrating = static_cast<float>(GetDoubleValue("customerrating"));
    record.price = static_cast<float>(GetDoubleValue("price"));
    record.ratingscount = GetIntegerValue("ratingscount");
    // The field holds 64 bits: sizes of 2 GiB and more are kept, not cut to the 32-bit range.
    record.size = LevelInt64("size");
    AppendTexts("categories", record.categories);
    AppendTexts("remarks", record.remarks);
    // Runs after Reset has dropped the former androiddata, so an iOS record ends with none.
    if (m_android) GetAndroidData(record);
    return NextItem::Read;
}

}  // namespace Orvex
