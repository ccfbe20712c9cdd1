/*
 * Builds the shared request member and copies reply objects into an item the caller reuses from
 * one result to the next. NextScoredItem fetches a result, clears the item and fills it only when
 * both the URL and the score object are there.
 */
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
    item.ticket.clear();
    item.score = 0;
}

void PhishingQuery::ReadAnswer(const cJSON* answer, OrvexPhishing& item) {
    item.score = GetInt(answer, "score");
    GetString(answer, "target", item.target);
}

const cJSON* PhishingQuery::ScoreOf(const cJSON* result) {
    return GetObject(GetObject(result, "queries"), kScoreQuery);
}

NextItem PhishingQuery::NextScoredItem(OrvexPhishing& item) {
    const cJSON* result = NextResult();
    if (!result) return NextItem::End;
    // Cleared before the checks, so a skipped result leaves no values of the one before it.
    ClearItem(item);
    const cJSON* answer = ScoreOf(result);
    if (!cJSON_GetObjectItem(result, "url") || !answer) return NextItem::Skipped;
    GetString(result, "url", item.url);
    ReadAnswer(answer, item);
    return NextItem::Read;
}

}  // namespace Orvex
