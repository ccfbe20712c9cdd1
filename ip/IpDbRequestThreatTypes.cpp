// Kept apart from IpDb.cpp: the request is the threat-list task's, which the IP lookups own.
#include "core/Configuration.h"
#include "ip/IpDb.h"

namespace Orvex {

bool IpDb::RequestThreatTypes() {
    if (!Configuration::Instance().CloudEnabled()) return false;
    // The threat-list task that fetches the names is submitted here once the lookups have it.
    return false;
}

}  // namespace Orvex
