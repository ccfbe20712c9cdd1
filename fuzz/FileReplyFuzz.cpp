// The file verdict lookup's reading of a reply.
#include <cstring>
#include <vector>

#include "file/Md5FileTask.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    // The third digest repeats the first, so one verdict can match two records; the fourth fails
    // IsDigest and is marked invalid before anything is asked.
    static const char* const kDigests[] = {"0123456789abcdef0123456789abcdef",
                                           "fedcba9876543210fedcba9876543210",
                                           "0123456789abcdef0123456789abcdef", "not a digest"};
    std::vector<Orvex::Md5FileInformation> records(4);
    for (size_t i = 0; i < records.size(); ++i) {
        // A 32-digit text reaches the copy limit, so strncpy adds no NUL and the last byte keeps
        // its initial value.
        std::strncpy(records[i].md5, kDigests[i], sizeof(records[i].md5) - 1);
    }
    records[0].requestid = 9;
    Orvex::Md5FileTask task(records.data(), static_cast<uint32_t>(records.size()), nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
