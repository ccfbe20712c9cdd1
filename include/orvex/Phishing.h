// Phishing scores for URLs in three steps: the immediate score (GetPhishScore), the hand-over of
// URLs for examination (SubmitPhishQuery), which gives a request ticket, and the polls with that
// ticket (GetPhishQueryResponse). What links the steps lives in the host's records; the host owns
// them and leaves them alone until the callback or the return. The functions are safe from any
// host thread between Initialize and Shutdown; a lookup with a callback is queued and calls back
// exactly once, one without runs to completion on the calling thread.
#ifndef ORVEX_PHISHING_H
#define ORVEX_PHISHING_H

#include <cstdint>
#include <string>

#include "orvex/Export.h"
#include "orvex/LookupStatus.h"

namespace Orvex {

// One URL to score. The host sets url and, to have a record answered, status 0.
struct ORVEX_API OrvexPhishing {
    OrvexPhishing();
    ~OrvexPhishing();
    OrvexPhishing(const OrvexPhishing&) = default;
    OrvexPhishing& operator=(const OrvexPhishing&) = default;

    // The crawl speeds the service knows, sent as "phishcrawlspeed".
    static const char* const Slow;
    static const char* const Medium;
    static const char* const Fast;

    std::string url;     // the score and submit steps rewrite it to its normalised form
    std::string ticket;  // out of SubmitPhishQuery, in to GetPhishQueryResponse
    std::string target;  // the service's "target"; empty when none
    int32_t score;       // 0 when none
    uint32_t requestid;  // the first record's, when not 0, is sent with the request
    // First record only: the polls made with GetPhishQueryResponse. The host sets it to 0
    // before the first poll and leaves it alone afterwards; polls stop after kMaxPhishPolls.
    int32_t attempts;
    LookupStatus status;  // 0 pending (also: not answered yet, poll again), 1 cloud, 2 cache,
                          // 5 private address, 6 invalid (no URL, no ticket), 7 failed
};

// Polls that one ticket allows, counted in the first record's attempts.
constexpr int32_t kMaxPhishPolls = 601;

// Receives exactly the array and count the host passed.
using PhishingCallback = void (*)(OrvexPhishing* records, unsigned count);

// Each returns false, doing nothing, for null records, a count of 0 or phishing lookups off
// ("EnablePhishing"). Queued: true; synchronous: false when the lookup could not be made (the
// statuses say how far it came). crawlSpeed null: none is sent; any other text is sent as it is.
// The forms without one send "PhishingCrawlSpeed": "medium", "fast", or else "slow".
ORVEX_API bool GetPhishScore(OrvexPhishing* records, unsigned count, const char* crawlSpeed,
                             PhishingCallback callback);
ORVEX_API bool GetPhishScore(OrvexPhishing* records, unsigned count, PhishingCallback callback);
// Hands every record with status 0 to the service: it answers some at once (status 1) and gives
// the others a ticket (status stays 0).
ORVEX_API bool SubmitPhishQuery(OrvexPhishing* records, unsigned count, const char* crawlSpeed,
                                PhishingCallback callback);
ORVEX_API bool SubmitPhishQuery(OrvexPhishing* records, unsigned count, PhishingCallback callback);
// One poll with the first record's ticket: answered records get status 1; while the service has
// no answer yet they stay at 0 and the host polls again later.
ORVEX_API bool GetPhishQueryResponse(OrvexPhishing* records, unsigned count,
                                     PhishingCallback callback);

}  // namespace Orvex

#endif
