// The file mode of orvex_classify: GetLocalFileMd5FileInfo with a callback, in batches, printing
// each file's digest, its status and, when answered, the verdict and the malware group.
#include <OrvexSdk.h>

#include <cstdio>
#include <vector>

#include "ClassifyMode.h"

namespace Classify {
namespace {

// Files handed to the library in one lookup.
constexpr int kBatchFiles = 64;

// The paths of the batch being classified, for the callback.
const char* const* g_paths = nullptr;

void OnClassified(Orvex::Md5FileInformation* records, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const Orvex::Md5FileInformation& record = records[i];
        std::printf("%s\n  md5: %s\n  status: %s (%d)\n", g_paths[i],
                    record.md5[0] ? record.md5 : "(none)",
                    StatusText(record.status, "unreadable file"), static_cast<int>(record.status));
        PrintReason(record.status);
        if (record.status != Orvex::StatusCloud && record.status != Orvex::StatusCache) continue;
        std::printf("  verdict: %s\n  malware group: %s\n", record.det[0] ? record.det : "(none)",
                    record.malwaregroup[0] ? record.malwaregroup : "(none)");
    }
    std::fflush(stdout);
    Signal();
}

// Classifies one batch and waits for its callback. False when the lookup was refused or a file
// failed.
bool ClassifyBatch(char** paths, int count) {
    std::vector<Orvex::Md5FileInformation> records(static_cast<size_t>(count));
    g_paths = paths;
    Arm();
    if (!Orvex::GetLocalFileMd5FileInfo(paths, records.data(), static_cast<unsigned>(count),
                                        &OnClassified)) {
        std::fprintf(stderr, "orvex_classify: the lookup was refused (are file lookups on?)\n");
        return false;
    }
    Wait();
    for (const Orvex::Md5FileInformation& record : records) {
        if (!Settled(record.status)) return false;
    }
    return true;
}

}  // namespace

bool ClassifyFiles(int argc, char** argv) {
    bool ok = true;
    for (int first = 0; first < argc; first += kBatchFiles) {
        const int count = argc - first < kBatchFiles ? argc - first : kBatchFiles;
        ok = ClassifyBatch(argv + first, count) && ok;
    }
    return ok;
}

}  // namespace Classify
