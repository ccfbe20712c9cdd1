// A fetch into memory: the URL to get and, once the task calls back, the body and the outcome.
// Owned by the caller, who keeps it alive until the callback; written only by the task that
// fetches it until then.
#ifndef ORVEX_ENGINE_HTTPGETREQUEST_H
#define ORVEX_ENGINE_HTTPGETREQUEST_H

#include <string>
#include <vector>

#include "orvex/LookupStatus.h"

namespace Orvex {

struct HttpGetRequest {
    HttpGetRequest() : context(nullptr), status(StatusPending) {}

    std::string url;
    // The body followed by one NUL after a successful fetch; empty after a failed one.
    std::vector<char> data;
    void* context;
    // StatusCloud when the whole body arrived, StatusFailed otherwise.
    LookupStatus status;
};

}  // namespace Orvex

#endif
