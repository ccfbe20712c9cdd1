// What a URL database download reports back to the manager: which pending item it fetched.
#ifndef ORVEX_URL_URLDOWNLOADCONTEXT_H
#define ORVEX_URL_URLDOWNLOADCONTEXT_H

#include "core/DownloadContext.h"

namespace Orvex {

using UrlDownloadContext = DownloadContext;

}  // namespace Orvex

#endif
