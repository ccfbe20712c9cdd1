// The statistics exchange's reading of a reply ("getscparams").
#include "engine/Stats.h"
#include "engine/StatsQuery.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    Orvex::StatsQuery query;
    Orvex::StatsRequest request;
    if (!query.Prepare(request)) return 0;
    if (OrvexFuzz::ReceiveReply(query, OrvexFuzz::Input(bytes, size))) query.GetResult(request);
    return 0;
}
