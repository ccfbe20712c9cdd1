// Base of the three phishing queries on "1.0/url": the request members they share and the
// reading of a scored reply item ({"url", "queries": {"getphishscore": {"score", "target"}}}).
// A member of its task, used by the task's one thread.
#ifndef ORVEX_PHISHING_PHISHINGQUERY_H
#define ORVEX_PHISHING_PHISHINGQUERY_H

#include <cjson/cJSON.h>

#include <string>

#include "orvex/Phishing.h"
#include "url/UrlQuery.h"

namespace Orvex {

class PhishingQuery : public UrlQuery {
  public:
    using UrlQuery::UrlQuery;

  protected:
    // "phishcrawlspeed" when the speed is not empty.
    static void AddCrawlSpeed(cJSON* request, const std::string& crawlSpeed);
    // Clears the item's url, target, score and ticket.
    static void ClearItem(OrvexPhishing& item);
    // The "score" (its integer part) and "target" of an answer object into the item.
    static void ReadAnswer(const cJSON* answer, OrvexPhishing& item);
    // The "getphishscore" object under a result's "queries"; null when either is missing.
    static const cJSON* ScoreOf(const cJSON* result);
    // Reads the next result as a scored item, cleared first; one without "url", "queries" or
    // "getphishscore" is skipped.
    NextItem NextScoredItem(OrvexPhishing& item);
};

}  // namespace Orvex

#endif
