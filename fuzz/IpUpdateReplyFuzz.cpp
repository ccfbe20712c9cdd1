// The IP database update query's reading of a reply.
#include "core/DbUpdate.h"
#include "fuzz/FuzzSupport.h"
#include "ip/IpUpdateQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    Orvex::IpUpdateQuery query;
    if (!query.Prepare(5, 2, 7)) return 0;
    if (OrvexFuzz::ReceiveReply(query, OrvexFuzz::Input(bytes, size))) {
        Orvex::DbUpdate update;
        query.GetResult(update);
    }
    return 0;
}
