// The URL parser, the normalised text and host of a lookup, its lookup prefixes with the
// registrable domain, and the digest of a URL, on one text.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "orvex/Log.h"
#include "orvex/Url.h"
#include "orvex/UrlToMd5.h"
#include "url/LcpParse.h"
#include "url/TldCache.h"
#include "url/URL.h"
#include "url/UrlTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static bool loaded = [] {
        Orvex::SetLogLevel(0);
        Orvex::TldCache::Instance().LoadStatic();
        return true;
    }();
    (void)loaded;
    OrvexFuzz::Input input(bytes, size);
    const std::string text(reinterpret_cast<const char*>(input.data), input.size);

    Orvex::URL url;
    url.ParseUrl(text.c_str());
    (void)url.IsValid();
    (void)url.IsIp();

    std::string host;
    Orvex::UrlTask::ExtractHost(text.c_str(), host, (input.options & 1) != 0);
    std::string minimized;
    if (Orvex::UrlTask::MinimizeUrl(text.c_str(), minimized)) {
        unsigned count = 0;
        Orvex::LcpParse lcp(minimized.c_str(), static_cast<int8_t>(input.options >> 1), count);
        char buffer[Orvex::kUrlTextBytes * 2];
        while (lcp.GetLcp(buffer)) {
        }
        lcp.GetAuth(buffer);
        lcp.GetTld1(buffer);
    }
    (void)Orvex::TldCache::Instance().TldPlusOne(text.c_str());
    char digest[33];
    Orvex::UrlToMd5(text.c_str(), digest);
    return 0;
}
