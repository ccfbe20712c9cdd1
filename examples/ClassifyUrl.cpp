// The URL mode of orvex_classify: LookupUrlInfo with a callback, in batches, printing each URL's
// status, its categories with their confidences and its reputation.
#include <OrvexSdk.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ClassifyMode.h"

namespace Classify {
namespace {

// URLs handed to the library in one lookup.
constexpr size_t kBatchUrls = 64;

void PrintResults(Orvex::UrlInfoRequest* records, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const Orvex::UrlInfoRequest& record = records[i];
        std::printf("%s\n  status: %s (%d)\n", record.url, StatusText(record.status),
                    static_cast<int>(record.status));
        PrintReason(record.status);
        bool answered =
            record.status >= Orvex::StatusCloud && record.status <= Orvex::StatusLocalDb;
        if (!answered) continue;
        std::printf("  categories:");
        bool any = false;
        for (const Orvex::CatConf& cat : record.info.cats) {
            if (cat.catid == 0) break;
            any = true;
            Orvex::UrlCategory category;
            if (Orvex::GetUrlCategory(cat.catid, category)) {
                std::printf(" %s (%u, confidence %u)", category.name.c_str(), cat.catid, cat.conf);
            } else {
                std::printf(" %u (confidence %u)", cat.catid, cat.conf);
            }
        }
        std::printf("%s\n  reputation: %u\n", any ? "" : " none", record.info.reputation);
    }
    std::fflush(stdout);
}

void OnClassified(Orvex::UrlInfoRequest* records, unsigned count) {
    PrintResults(records, count);
    Signal();
}

// Classifies one batch and waits for its callback. False when the lookup was refused or a URL
// failed.
bool ClassifyBatch(const std::vector<std::string>& urls) {
    std::vector<Orvex::UrlInfoRequest> records(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        std::memcpy(records[i].url, urls[i].c_str(), urls[i].size() + 1);
    }
    Arm();
    if (!Orvex::LookupUrlInfo(records.data(), static_cast<unsigned>(records.size()),
                              &OnClassified)) {
        std::fprintf(stderr, "orvex_classify: the lookup was refused (are URL lookups on?)\n");
        return false;
    }
    Wait();
    for (const Orvex::UrlInfoRequest& record : records) {
        if (!Settled(record.status)) return false;
    }
    return true;
}

// Adds a URL to the batch and classifies the batch once it is full.
bool Add(std::vector<std::string>& batch, const std::string& url) {
    if (url.size() >= Orvex::kUrlTextBytes) {
        std::fprintf(stderr, "orvex_classify: URL too long, skipped: %.60s...\n", url.c_str());
        return false;
    }
    batch.push_back(url);
    if (batch.size() < kBatchUrls) return true;
    bool ok = ClassifyBatch(batch);
    batch.clear();
    return ok;
}

}  // namespace

bool ClassifyUrls(int argc, char** argv) {
    bool ok = true;
    std::vector<std::string> batch;
    if (argc > 0) {
        for (int i = 0; i < argc; ++i) ok = Add(batch, argv[i]) && ok;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) ok = Add(batch, line) && ok;
        }
    }
    if (!batch.empty()) ok = ClassifyBatch(batch) && ok;
    return ok;
}

}  // namespace Classify
