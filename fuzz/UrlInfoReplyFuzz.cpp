// The URL category lookup's reading of a reply.
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReplyRecords.h"
#include "url/UrlInfoTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    auto records = OrvexFuzz::UrlRecords<Orvex::UrlInfoRequest>();
    records[0].requestid = 7;
    Orvex::UrlInfoTask task(records.data(), static_cast<unsigned>(records.size()), nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
