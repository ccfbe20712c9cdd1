/*
 * Builds the category-list request and turns the reply's "cats" array into UrlCategory values.
 * Prepare sets the request, so it comes before the exchange; GetList takes its result afterwards.
 */
#include "url/CatListQuery.h"

#include "orvex/Log.h"

namespace Orvex {

CatListQuery::CatListQuery() : UrlQuery("getcatlist", "CatListQuery: Receive") {}

bool CatListQuery::Prepare() {
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddEnvelope(root, GetQueryTag());
    SetRequest(root);
    return true;
}

bool CatListQuery::GetList(std::vector<UrlCategory>& out) {
    // Only the first result carries the list.
    const cJSON* cats = GetArray(AnswerOf(NextResult()), "cats");
    // An empty array is still a list: it gives true with nothing appended.
    if (!cats) return false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cats) {
        const char* name = GetString(item, "catname");
        const char* group = GetString(item, "catgroup");
        // An incomplete entry is skipped, and the ones after it are still read.
        if (!name || !group) continue;
        UrlCategory category;
        category.id = static_cast<uint8_t>(GetInt(item, "catid"));
        category.name = name;
        category.group = group;
        out.push_back(std::move(category));
    }
    return true;
}

}  // namespace Orvex
