// The URL database update query's reading of a reply.
#include <vector>

#include "core/DbUpdate.h"
#include "fuzz/FuzzSupport.h"
#include "url/UrlUpdateQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    Orvex::UrlUpdateQuery query;
    if (!query.Prepare(5, 1, 3)) return 0;
    if (OrvexFuzz::ReceiveReply(query, OrvexFuzz::Input(bytes, size))) {
        std::vector<Orvex::UpdateData> files;
        std::vector<Orvex::UpdateData> rtus;
        query.GetResult(files, rtus);
    }
    return 0;
}
