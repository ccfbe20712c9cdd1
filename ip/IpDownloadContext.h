// What an IP database download (a database file, or an RTU item fetched into memory) reports
// back to the manager: which pending item it fetched.
#ifndef ORVEX_IP_IPDOWNLOADCONTEXT_H
#define ORVEX_IP_IPDOWNLOADCONTEXT_H

#include "core/DownloadContext.h"

namespace Orvex {

using IpDownloadContext = DownloadContext;

}  // namespace Orvex

#endif
