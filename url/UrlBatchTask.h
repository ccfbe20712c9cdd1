// The batch shape of the URL lookups: the common one, on the URL task base, with records matched
// by their url text.
#ifndef ORVEX_URL_URLBATCHTASK_H
#define ORVEX_URL_URLBATCHTASK_H

#include <cstring>
#include <string>

#include "engine/BatchTask.h"
#include "url/UrlTask.h"

namespace Orvex {

template <typename Record, typename QueryType>
class UrlBatchTask : public BatchTask<Record, QueryType, UrlTask> {
  public:
    using BatchTask<Record, QueryType, UrlTask>::BatchTask;

  protected:
    using UrlIndex = RecordIndex<std::string>;

    // The records still open by their url text; built once per reply.
    UrlIndex IndexOpenUrls() const {
        return this->template IndexOpen<std::string>([](const Record& record, std::string& key) {
            key.assign(record.url, strnlen(record.url, sizeof(record.url)));
            return true;
        });
    }

    // The first record still open whose url is the text, byte for byte; null when none is.
    Record* FindOpen(UrlIndex& index, const char* url) {
        return this->FirstOpen(index, std::string(url));
    }
};

}  // namespace Orvex

#endif
