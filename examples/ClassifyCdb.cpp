// The CDB mode of orvex_classify: the statistics lookup of each item with a callback, printing
// its status, the locations of its related items and its counts by threat level.
//
// Usage: orvex_classify CONFIG_FILE --cdb url|ip|app|file ITEM...
#include <OrvexSdk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ClassifyMode.h"

namespace Classify {
namespace {

void PrintCounts(const char* name, const uint32_t (&counts)[Orvex::kCdbThreatLevels]) {
    std::printf("  %s:", name);
    for (uint32_t count : counts) std::printf(" %u", count);
    std::printf("\n");
}

void PrintLocation(const char* name, const Orvex::CdbLocation& location) {
    std::printf("  %s: %s,", name, location.location.empty() ? "none" : location.location.c_str());
    for (uint32_t count : location.counts) std::printf(" %u", count);
    std::printf("\n");
}

template <typename Request>
void PrintCommon(const char* item, const Request& request) {
    std::printf("%s\n  status: %s (%d)\n", item, StatusText(request.status, "invalid item"),
                static_cast<int>(request.status));
    PrintReason(request.status);
    if (request.status != Orvex::StatusCloud) return;
    // Every line below holds one count per threat level.
    std::printf("  related items by threat level:\n");
    PrintLocation("country", request.country);
    PrintLocation("city", request.city);
}

void Print(const Orvex::CdbUrlStatsRequest& request) {
    PrintCommon(request.url, request);
    if (request.status != Orvex::StatusCloud) return;
    PrintCounts("virtuallyhosted", request.virtuallyhosted);
    PrintCounts("outlink", request.outlink);
    PrintCounts("domain", request.domain);
    PrintCounts("file", request.file);
    PrintCounts("app", request.app);
}

void Print(const Orvex::CdbIpStatsRequest& request) {
    PrintCommon(request.ip, request);
    if (request.status != Orvex::StatusCloud) return;
    PrintCounts("virtuallyhosted", request.virtuallyhosted);
    PrintCounts("app", request.app);
    PrintCounts("ip_classC", request.ip_classC);
}

void Print(const Orvex::CdbAppStatsRequest& request) {
    PrintCommon(request.item.c_str(), request);
    if (request.status != Orvex::StatusCloud) return;
    PrintCounts("domain", request.domain);
    PrintCounts("ip_classC", request.ip_classC);
}

void Print(const Orvex::CdbFileStatsRequest& request) {
    PrintCommon(request.item.c_str(), request);
    if (request.status != Orvex::StatusCloud) return;
    PrintCounts("app", request.app);
    PrintCounts("domain", request.domain);
    PrintCounts("ip_classC", request.ip_classC);
}

template <typename Request>
void OnLooked(Request* request) {
    Print(*request);
    std::fflush(stdout);
    Signal();
}

template <size_t N>
bool SetItem(char (&field)[N], const char* item) {
    if (std::strlen(item) >= N) return false;
    std::strcpy(field, item);
    return true;
}
bool SetItem(std::string& field, const char* item) {
    field = item;
    return true;
}

// Looks up one item and waits for its callback. False when the lookup was refused or failed.
template <typename Request, typename Field>
bool LookUp(bool (*lookup)(Request*, void (*)(Request*)), Field Request::*field, const char* item) {
    Request request;
    if (!SetItem(request.*field, item)) {
        std::fprintf(stderr, "orvex_classify: item too long, skipped: %.60s...\n", item);
        return false;
    }
    Arm();
    if (!lookup(&request, &OnLooked<Request>)) {
        // An invalid item is refused without a callback; say so in the same form.
        if (request.status != Orvex::StatusInvalid) {
            std::fprintf(stderr, "orvex_classify: the lookup was refused (are CDB lookups on?)\n");
            return false;
        }
        Print(request);
        return true;
    }
    Wait();
    return Settled(request.status);
}

bool LookUpItem(const std::string& kind, const char* item) {
    if (kind == "url")
        return LookUp(&Orvex::CdbLookupUrlStats, &Orvex::CdbUrlStatsRequest::url, item);
    if (kind == "ip") return LookUp(&Orvex::CdbLookupIpStats, &Orvex::CdbIpStatsRequest::ip, item);
    if (kind == "app") {
        return LookUp(&Orvex::CdbLookupAppStats, &Orvex::CdbAppStatsRequest::item, item);
    }
    return LookUp(&Orvex::CdbLookupFileStats, &Orvex::CdbFileStatsRequest::item, item);
}

}  // namespace

const char* CdbUsageError(int argc, char** argv) {
    const std::string kind = argc > 0 ? argv[0] : "";
    if (kind != "url" && kind != "ip" && kind != "app" && kind != "file") {
        return "--cdb needs url, ip, app or file, then items";
    }
    if (argc < 2) return "--cdb needs at least one item after its kind";
    return nullptr;
}

bool ClassifyCdb(int argc, char** argv) {
    const std::string kind = argv[0];
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = LookUpItem(kind, argv[i]) && ok;
    return ok;
}

}  // namespace Classify
