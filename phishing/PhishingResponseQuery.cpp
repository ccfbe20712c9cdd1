/*
 * Builds a poll that names the ticket but no URLs, so the task has to match the reply's items to
 * its records by url.
 */
#include "phishing/PhishingResponseQuery.h"

#include "orvex/Log.h"

namespace Orvex {

PhishingResponseQuery::PhishingResponseQuery()
    : PhishingQuery("getphishqueryresponse", "PhishingResponseQuery: Receive") {}

// The ticket is not checked here; PhishingResponseTask::DoLocal turns away an empty one first.
bool PhishingResponseQuery::Prepare(const std::string& ticket, uint32_t requestid) {
    Log(5, "PhishingResponseQuery: Prepare");
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddRequestIdNumber(root, requestid);
    AddEnvelope(root, GetQueryTag());
    cJSON_AddStringToObject(root, "phishrequestticket", ticket.c_str());
    return SetRequest(root);
}

}  // namespace Orvex
