// The URL reputation lookup's reading of a reply.
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReplyRecords.h"
#include "url/UrlRepTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    auto records = OrvexFuzz::UrlRecords<Orvex::UrlReputationRequest>();
    Orvex::UrlRepTask task(records.data(), static_cast<unsigned>(records.size()), nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
