// The exported URL functions: category, reputation and WHOIS lookups over arrays of the host's
// records, answers from local data only, the category names, and the URL database's state and
// update. Safe from any host thread between Initialize and Shutdown. A lookup with a callback is
// queued and calls back exactly once (on a worker thread, on the thread of the host's event loop,
// or, with neither, before it returns); without a callback it runs to completion on the calling
// thread. The host keeps the array unchanged and alive until the callback or the return.
#ifndef ORVEX_URLLOOKUP_H
#define ORVEX_URLLOOKUP_H

#include <cstdint>
#include <vector>

#include "orvex/Export.h"
#include "orvex/Url.h"
#include "orvex/UrlWhois.h"

namespace Orvex {

using UrlInfoCallback = void (*)(UrlInfoRequest* records, unsigned count);
using UrlReputationCallback = void (*)(UrlReputationRequest* records, unsigned count);
using WhoisBasicCallback = void (*)(WhoisBasicRequest* records, unsigned count);

// Each of these returns false, doing nothing, for null records, a count of 0 or URL lookups off
// ("EnableUrl"). Queued: true; synchronous: true once the exchange was started, whatever failed
// on the way (the records then hold 7), false when the lookup could not be made (the statuses
// say how far it came).
ORVEX_API bool LookupUrlInfo(UrlInfoRequest* records, unsigned count, UrlInfoCallback callback);
ORVEX_API bool LookupUrlReputation(UrlReputationRequest* records, unsigned count,
                                   UrlReputationCallback callback);
ORVEX_API bool LookupWhoisBasic(WhoisBasicRequest* records, unsigned count,
                                WhoisBasicCallback callback);
// Answers from the RTU data, the URL database and the answer cache only (status 3, 4 or 2; 5 when
// none knows the URL, 6 for an invalid one); calls back on the calling thread before it returns.
// Before Initialize or once Shutdown has begun it fails as the other lookups do: the open records
// get 7, and it calls back and returns true, or returns false without a callback.
ORVEX_API bool LookupUrlFromLocalCache(UrlInfoRequest* records, unsigned count,
                                       UrlInfoCallback callback);

// The name and group of a category id; false when it is not known. The first question may fetch
// the list from the service on the calling thread.
ORVEX_API bool GetUrlCategory(uint8_t id, UrlCategory& category);
// Appends the categories of ids 0, 1, 2, ... up to the first id that is not known.
ORVEX_API bool GetUrlCategories(std::vector<UrlCategory>& categories);

// The loaded URL database's version and the RTU version; false (with 0) without a database.
ORVEX_API bool GetUrlDatabaseVersion(int32_t& major, int32_t& minor, int32_t& update);
// The loaded URL database's file name (empty without one), cut to size - 1 characters.
ORVEX_API bool GetUrlFileName(char* buffer, unsigned size);
// Starts a URL database update check, and loads the database files already on disk; for hosts
// that run without a thread pool (and so without the background update).
ORVEX_API bool UrlCheckForUpdate();
ORVEX_API bool UrlLoadExisting();

}  // namespace Orvex

#endif
