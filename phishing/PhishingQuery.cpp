#include "phishing/PhishingQuery.h"

namespace Orvex {

namespace {

constexpr const char* kScoreQuery = "getphishscore";

}  // namespace

void PhishingQuery::AddCrawlSpeed(cJSON* request, const std::string& crawlSpeed) {
    if (!crawlSpeed.empty())
        cJSON_AddStringToObject(request, "phishcrawlspeed", crawlSpeed.c_str());
}

void PhishingQuery::ClearItem(OrvexPhishing& item) {
    item.url.clear();
    item.target.clear();
    item.score = 0;
}

void PhishingQuery::ReadAnswer(const cJSON* answer, OrvexPhishing& item) {
    item.score = GetInt(answer, "score");
    GetString(answer, "target", item.target);
}

const cJSON* PhishingQuery::ScoreOf(const cJSON* result) {
    return GetObject(GetObject(result, "queries"), kScoreQuery);
}

bool PhishingQuery::NextScoredItem(OrvexPhishing& item) {
    const cJSON* result = NextResult();
    if (!result) return false;
    ClearItem(item);
    if (!cJSON_GetObjectItem(result, "url")) return false;
    GetString(result, "url", item.url);
    const cJSON* answer = ScoreOf(result);
    if (!answer) return false;
    ReadAnswer(answer, item);
    return true;
}

}  // namespace Orvex
