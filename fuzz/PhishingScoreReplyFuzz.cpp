// The phishing score lookup's reading of a reply.
#include "fuzz/FuzzSupport.h"
#include "fuzz/PhishingRecords.h"
#include "phishing/PhishingScoreTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    auto records = OrvexFuzz::PhishingRecords();
    Orvex::PhishingScoreTask task(records.data(), static_cast<unsigned>(records.size()), nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
