// The threat list's reading of a reply (the names of the threat types).
#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "ip/IpThreatListQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    Orvex::IpThreatListQuery query;
    if (!query.Prepare()) return 0;
    if (OrvexFuzz::ReceiveReply(query, OrvexFuzz::Input(bytes, size))) {
        std::map<int32_t, std::string> types;
        query.GetResult(types);
    }
    return 0;
}
