// The phishing submission lookup's reading of a reply.
#include "fuzz/FuzzSupport.h"
#include "fuzz/PhishingRecords.h"
#include "phishing/PhishingRequestTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    auto records = OrvexFuzz::PhishingRecords();
    Orvex::PhishingRequestTask task(records.data(), static_cast<unsigned>(records.size()), nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
