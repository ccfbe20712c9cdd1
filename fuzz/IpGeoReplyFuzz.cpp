// The IP geolocation lookup's reading of a reply.
#include "fuzz/FuzzSupport.h"
#include "fuzz/IpRecords.h"
#include "ip/IpGeoTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    auto records = OrvexFuzz::IpRecords();
    Orvex::IpGeoTask task(records.data(), static_cast<uint32_t>(records.size()), nullptr);
    OrvexFuzz::RunTask(task, OrvexFuzz::Input(bytes, size));
    return 0;
}
