/*
 * Builds the submission from the records and reads a reply that mixes two kinds of item. Prepare
 * picks records by status, so the task must have normalised them and stored its local results
 * first.
 */
#include "phishing/PhishingRequestQuery.h"

#include "orvex/Log.h"

namespace Orvex {

PhishingRequestQuery::PhishingRequestQuery()
    : PhishingQuery("submitphishquery", "PhishingRequestQuery: Receive") {}

bool PhishingRequestQuery::Prepare(const OrvexPhishing* records, uint32_t count,
                                   const std::string& crawlSpeed, uint32_t requestid) {
    Log(5, "PhishingRequestQuery: Prepare");
    if (!records) return false;
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddRequestIdNumber(root, requestid);
    cJSON* urls = cJSON_AddArrayToObject(root, "urls");
    for (uint32_t i = 0; urls && i < count; ++i) {
        // Statuses 0, 6, 0 put the first and third URL in the list.
        if (records[i].status != StatusPending) continue;
        cJSON_AddItemToArray(urls, cJSON_CreateString(records[i].url.c_str()));
    }
    AddEnvelope(root, GetQueryTag());
    AddCrawlSpeed(root, crawlSpeed);
    return SetRequest(root);
}

NextItem PhishingRequestQuery::GetNext(OrvexPhishing& item) {
    const cJSON* result = NextResult();
    if (!result) return NextItem::End;
    ClearItem(item);
    // The presence of "url" alone chooses the form: with it, the score comes from "queries";
    // without it, from the submission's own answer.
    if (cJSON_GetObjectItem(result, "url")) {
        GetString(result, "url", item.url);
        const cJSON* answer = ScoreOf(result);
        if (!answer) return NextItem::Skipped;
        ReadAnswer(answer, item);
        return NextItem::Read;
    }
    // item.url stays empty here, which is how PhishingRequestTask tells an answer for all its
    // pending records from one for a single URL.
    const cJSON* submitted = AnswerOf(result);
    if (!submitted) return NextItem::Skipped;
    GetString(submitted, "phishrequestticket", item.ticket);
    ReadAnswer(submitted, item);
    return NextItem::Read;
}

}  // namespace Orvex
