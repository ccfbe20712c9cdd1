// The category list's reading of a reply.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "url/CatListQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    Orvex::CatListQuery query;
    if (!query.Prepare()) return 0;
    // GetList runs only on a reply that Receive accepted. The first input byte is the option byte,
    // which ReceiveReply does not use.
    if (OrvexFuzz::ReceiveReply(query, OrvexFuzz::Input(bytes, size))) {
        std::vector<Orvex::UrlCategory> categories;
        query.GetList(categories);
    }
    return 0;
}
