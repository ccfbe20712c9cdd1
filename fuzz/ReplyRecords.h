// Records the reply-reader targets look up: a few texts a reply may name, so that matching,
// duplicates and texts nobody asked about are all reachable.
#ifndef ORVEX_FUZZ_REPLYRECORDS_H
#define ORVEX_FUZZ_REPLYRECORDS_H

#include <cstring>
#include <vector>

namespace OrvexFuzz {

inline const std::vector<const char*>& LookupUrls() {
    static const std::vector<const char*> urls = {"www.example.com/news", "shop.example.org/cart",
                                                  "www.example.com/news", "a.example.net/x/y"};
    return urls;
}

// An array of records with their url fields set from LookupUrls.
template <typename Record>
std::vector<Record> UrlRecords() {
    std::vector<Record> records(LookupUrls().size());
    for (size_t i = 0; i < records.size(); ++i) {
        std::strncpy(records[i].url, LookupUrls()[i], sizeof(records[i].url) - 1);
    }
    return records;
}

}  // namespace OrvexFuzz

#endif
