#include "url/UrlTask.h"

#include <cstring>

#include "url/URL.h"

namespace Orvex {

bool UrlTask::MinimizeUrl(const char* url, std::string& out) {
    if (!url) return false;
    // Bounded: the host's text need not be short, only its first dot early.
    if (!memchr(url, '.', strnlen(url, kFirstDotLimit))) return false;
    URL parsed(url);
    if (!parsed.IsValid()) return false;
    parsed.GetHostAndPath(out);
    return true;
}

bool UrlTask::ExtractHost(const char* url, std::string& out, bool clean) {
    if (!url) return false;
    URL parsed(url);
    if (!parsed.IsValid()) return false;
    out = clean ? parsed.GetCleanHost() : parsed.GetHostname();
    return true;
}

}  // namespace Orvex
