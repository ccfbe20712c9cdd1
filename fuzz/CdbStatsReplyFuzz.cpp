// The CDB statistics lookups' reading of a reply; the option byte's bits 1 and 2 choose the kind
// (URL, IP address, app, file).
#include <cstring>

#include "cdb/CdbStatsTask.h"
#include "fuzz/FuzzSupport.h"
#include "orvex/CdbLookup.h"

namespace {

template <typename Request>
void Run(Request& request, const OrvexFuzz::Input& input) {
    request.requestid = 17;
    Orvex::CdbStatsTask<Request> task(&request, &Orvex::Task::IncrementCdbUrl, nullptr);
    OrvexFuzz::RunTask(task, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    OrvexFuzz::Input input(bytes, size);
    switch ((input.options >> 1) & 3) {
        case 0: {
            Orvex::CdbUrlStatsRequest request;
            std::strcpy(request.url, "http://www.example.com/x");
            request.host = "example.com";  // as the exported function extracts it
            Run(request, input);
            break;
        }
        case 1: {
            Orvex::CdbIpStatsRequest request;
            std::strcpy(request.ip, "8.8.8.8");
            Run(request, input);
            break;
        }
        case 2: {
            Orvex::CdbAppStatsRequest request;
            request.item = "com.example.app";
            Run(request, input);
            break;
        }
        default: {
            Orvex::CdbFileStatsRequest request;
            request.item = "0123456789abcdef0123456789abcdef";
            Run(request, input);
            break;
        }
    }
    return 0;
}
