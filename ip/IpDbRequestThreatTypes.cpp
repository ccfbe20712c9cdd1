// Kept apart from IpDb.cpp: the request is the threat-list task's, which the IP lookups own.
#include "ip/IpDb.h"
#include "ip/IpThreatListTask.h"

namespace Orvex {

bool IpDb::RequestThreatTypes() {
    return IpThreatListTask::Request();
}

}  // namespace Orvex
