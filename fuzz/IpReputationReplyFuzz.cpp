// The IP reputation lookup's reading of a reply.
#include "fuzz/FuzzSupport.h"
#include "fuzz/IpRecords.h"
#include "ip/IpReputationTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    auto records = OrvexFuzz::IpRecords();
    Orvex::IpReputationTask task(records.data(), static_cast<uint32_t>(records.size()), nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
