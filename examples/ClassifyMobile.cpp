// The app modes of orvex_classify: GetMobileAppInfo with a callback for Android package names
// (--android) or iOS app ids (--ios), printing each app's status, name, reputation and
// categories and, for Android, the store and detection blocks.
#include <OrvexSdk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ClassifyMode.h"

namespace Classify {
namespace {

const char* OrNone(const std::string& text) {
    return text.empty() ? "(none)" : text.c_str();
}

std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& item : list) out += (out.empty() ? "" : ", ") + item;
    return out;
}

void PrintAndroidData(const Orvex::AndroidData& data) {
    const Orvex::GooglePlayData& store = data.googleplaydata;
    std::printf("  store: %s, %s, rating %.2f (%d ratings), downloads %s\n", OrNone(store.title),
                OrNone(store.category), static_cast<double>(store.rating), store.ratingscount,
                OrNone(store.downloadcounttext));
    const Orvex::DetectionData& detection = data.detectioninfo;
    if (detection.spyname.empty()) {
        std::printf("  detection: none\n");
    } else {
        std::printf("  detection: %s (%s)\n", detection.spyname.c_str(),
                    OrNone(detection.spycategory));
    }
}

void OnClassified(Orvex::MobileAppInfo* records, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const Orvex::MobileAppInfo& record = records[i];
        std::printf("%s\n  status: %s (%d)\n", record.id.c_str(),
                    StatusText(record.status, "invalid app"), static_cast<int>(record.status));
        PrintReason(record.status);
        if (record.status != Orvex::StatusCloud && record.status != Orvex::StatusCache) continue;
        std::printf("  name: %s\n  reputation: %s\n  categories: %s\n", OrNone(record.appname),
                    OrNone(record.reputation), OrNone(Joined(record.categories)));
        if (record.androiddata) PrintAndroidData(*record.androiddata);
    }
    std::fflush(stdout);
    Signal();
}

// Looks up every id in one batch and waits for the callback. False when the lookup was refused
// or an app failed.
bool ClassifyApps(int argc, char** argv, bool android) {
    std::vector<Orvex::MobileAppInfo> records(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) records[static_cast<size_t>(i)].id = argv[i];
    Arm();
    if (!Orvex::GetMobileAppInfo(records.data(), static_cast<unsigned>(records.size()), android,
                                 &OnClassified)) {
        std::fprintf(stderr, "orvex_classify: the lookup was refused (are app lookups on?)\n");
        return false;
    }
    Wait();
    for (const Orvex::MobileAppInfo& record : records) {
        if (!Settled(record.status)) return false;
    }
    return true;
}

}  // namespace

bool ClassifyAndroidApps(int argc, char** argv) {
    return ClassifyApps(argc, argv, true);
}

bool ClassifyIosApps(int argc, char** argv) {
    return ClassifyApps(argc, argv, false);
}

}  // namespace Classify
