// orvex_classify: a sample host program. It reads a configuration file, starts the library,
// classifies the URLs given on its command line (or, without any, one per line on standard input)
// with LookupUrlInfo and a callback, and prints for each URL its status, its categories with
// their confidences and its reputation.
//
// Usage: orvex_classify CONFIG_FILE [URL...]
#include <OrvexSdk.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// URLs handed to the library in one lookup.
constexpr size_t kBatchUrls = 64;

const char* StatusText(int32_t status) {
    switch (status) {
        case Orvex::StatusCloud:
            return "cloud";
        case Orvex::StatusCache:
            return "cache";
        case Orvex::StatusRtu:
            return "real-time update";
        case Orvex::StatusLocalDb:
            return "local database";
        case Orvex::StatusNoResult:
            return "no result";
        case Orvex::StatusInvalid:
            return "invalid URL";
        case Orvex::StatusFailed:
            return "failed";
        default:
            return "not answered";  // sent, but the reply held no result for it
    }
}

// The callback may arrive on a library thread; the main thread waits for it.
std::mutex g_mutex;
std::condition_variable g_done;
bool g_finished = false;

void PrintResults(Orvex::UrlInfoRequest* records, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const Orvex::UrlInfoRequest& record = records[i];
        std::printf("%s\n  status: %s (%d)\n", record.url, StatusText(record.status),
                    static_cast<int>(record.status));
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
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_finished = true;
    }
    g_done.notify_one();
}

// Classifies one batch and waits for its callback. False when the lookup was refused.
bool Classify(const std::vector<std::string>& urls) {
    std::vector<Orvex::UrlInfoRequest> records(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        std::memcpy(records[i].url, urls[i].c_str(), urls[i].size() + 1);
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_finished = false;
    }
    if (!Orvex::LookupUrlInfo(records.data(), static_cast<unsigned>(records.size()),
                              &OnClassified)) {
        std::fprintf(stderr, "orvex_classify: the lookup was refused (are URL lookups on?)\n");
        return false;
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    g_done.wait(lock, [] { return g_finished; });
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
    bool ok = Classify(batch);
    batch.clear();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: orvex_classify CONFIG_FILE [URL...]\n"
                     "Without URLs, reads one URL per line from standard input.\n");
        return 2;
    }
    if (!Orvex::SetConfiguration(argv[1])) {
        std::fprintf(stderr, "orvex_classify: cannot read the configuration file %s\n", argv[1]);
        return 1;
    }
    if (!Orvex::Initialize()) {
        std::fprintf(stderr, "orvex_classify: the library did not start\n");
        Orvex::Shutdown();
        return 1;
    }

    bool ok = true;
    std::vector<std::string> batch;
    if (argc > 2) {
        for (int i = 2; i < argc; ++i) ok = Add(batch, argv[i]) && ok;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) ok = Add(batch, line) && ok;
        }
    }
    if (!batch.empty()) ok = Classify(batch) && ok;

    Orvex::Shutdown();
    return ok ? 0 : 1;
}
