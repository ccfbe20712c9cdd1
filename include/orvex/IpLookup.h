// The exported IP functions: reputation, threat and geolocation lookups over arrays of the host's
// IpInfo records, the names of the threat types, and the IP database's state and update. Safe
// from any host thread between Initialize and Shutdown. A lookup with a callback is queued and
// calls back exactly once (on a worker thread, on the thread of the host's event loop, or, with
// neither, before it returns); without a callback it runs to completion on the calling thread.
// The host keeps the array unchanged and alive until the callback or the return.
#ifndef ORVEX_IPLOOKUP_H
#define ORVEX_IPLOOKUP_H

#include <cstdint>

#include "orvex/Export.h"
#include "orvex/IpInfo.h"

namespace Orvex {

// Each lookup returns false, doing nothing, for null records, a count of 0 or IP lookups off
// ("EnableIp"). Queued: true; synchronous: false when the lookup could not be made (the statuses
// say how far it came). Private and loopback addresses are answered with status 5 and never sent.
// The reputation and geolocation lookups also need "CloudLookups".
ORVEX_API bool GetIpReputationInfo(IpInfo* records, uint32_t count, IpLookupCallback callback);
ORVEX_API bool GetIpGeoInfo(IpInfo* records, uint32_t count, IpLookupCallback callback);
// Answers from the local IP database (status 4) whenever one is loaded; asks the service only
// without one, and only while "CloudLookups" is on.
ORVEX_API bool GetIpThreatInfo(IpInfo* records, uint32_t count, IpLookupCallback callback);

// The name of a threat-mask bit, cut to size - 1 characters; false when it is not known. While no
// names are known, the question fetches them from the service in the background.
ORVEX_API bool GetIpCategory(int32_t bit, char* buffer, uint32_t size);
// The largest bit number with a name, plus 1; 0 while no names are known.
ORVEX_API int32_t ThreatMaskCount();
// The name of the database file of a threat-mask bit, cut to size - 1 characters.
ORVEX_API bool ThreatMaskFile(int32_t bit, char* buffer, uint32_t size);
// The records of the loaded IP database; 0 without one.
ORVEX_API uint32_t CurrentThreatCount();
// IpLoadExisting loads the IP database files already on disk, IpCheckForUpdate starts an update
// check: for hosts that run without a thread pool (and so without the background update).
ORVEX_API bool IpLoadExisting();
ORVEX_API bool IpCheckForUpdate();
// The loaded IP database's version and its update number; false (with 0) without a database.
ORVEX_API bool GetIpDatabaseVersion(int32_t& major, int32_t& minor, int32_t& update);

}  // namespace Orvex

#endif
