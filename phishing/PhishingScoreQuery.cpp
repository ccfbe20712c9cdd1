/*
 * Builds the score request from the records the task left open, merging equal URLs.
 */
#include "phishing/PhishingScoreQuery.h"

#include <set>

#include "orvex/Log.h"

namespace Orvex {

PhishingScoreQuery::PhishingScoreQuery()
    : PhishingQuery("getphishscore", "PhishingScoreQuery: Receive") {}

bool PhishingScoreQuery::Prepare(const std::vector<const OrvexPhishing*>& records,
                                 const std::string& crawlSpeed, uint32_t requestid) {
    Log(5, "PhishingScoreQuery: Prepare");
    // URLs b, a, b give the list a, b; PhishingScoreTask::ReadResults later hands b's answer to
    // both of its records.
    const std::set<std::string> distinct = [&records] {
        std::set<std::string> urls;
        for (const OrvexPhishing* record : records) urls.insert(record->url);
        return urls;
    }();
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddRequestIdNumber(root, requestid);
    cJSON* urls = cJSON_AddArrayToObject(root, "urls");
    for (const std::string& url : distinct) {
        // cJSON_CreateString copies the text, so the request does not depend on the set, which is
        // gone when Prepare returns.
        if (urls) cJSON_AddItemToArray(urls, cJSON_CreateString(url.c_str()));
    }
    AddEnvelope(root, GetQueryTag());
    AddCrawlSpeed(root, crawlSpeed);
    return SetRequest(root);
}

}  // namespace Orvex
