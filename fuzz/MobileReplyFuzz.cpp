// The app lookup's reading of a reply; the option byte's bit 1 chooses iOS over Android.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "mobile/MobileTask.h"
#include "orvex/MobileLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    OrvexFuzz::Input input(bytes, size);
    const bool android = (input.options & 2) == 0;
    std::vector<Orvex::MobileAppInfo> records(4);
    records[0].id = android ? "com.example.game" : "12345";
    records[1].id = android ? "com.example.game" : "12345";
    records[2].altkey = "ab12cd";  // Android asks by the alternate key when the id is empty
    records[3].altkey = "not-hex";
    records[0].requestid = 3;
    Orvex::MobileTask task(records.data(), static_cast<uint32_t>(records.size()), android, nullptr);
    OrvexFuzz::RunTask(task, input);
    return 0;
}
