// The phishing poll lookup's reading of a reply.
#include "fuzz/FuzzSupport.h"
#include "fuzz/PhishingRecords.h"
#include "phishing/PhishingResponseTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    auto records = OrvexFuzz::PhishingRecords();
    Orvex::PhishingResponseTask task(records.data(), static_cast<unsigned>(records.size()),
                                     nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
