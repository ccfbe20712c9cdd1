// The batch shape of the URL lookups: the common one, on the URL task base, with records matched
// by their url text.
#ifndef ORVEX_URL_URLBATCHTASK_H
#define ORVEX_URL_URLBATCHTASK_H

#include <cstring>

#include "engine/BatchTask.h"
#include "url/UrlTask.h"

namespace Orvex {

template <typename Record, typename QueryType>
class UrlBatchTask : public BatchTask<Record, QueryType, UrlTask> {
  public:
    using BatchTask<Record, QueryType, UrlTask>::BatchTask;

  protected:
    // The first record still open whose url is the text, byte for byte; null when none is.
    Record* FindOpen(const char* url) {
        return BatchTask<Record, QueryType, UrlTask>::FindOpen(
            [url](const Record& record) { return strcmp(record.url, url) == 0; });
    }
};

}  // namespace Orvex

#endif
