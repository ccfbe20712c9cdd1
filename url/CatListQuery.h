// The "getcatlist" query: asks the service for every category with its name and group. A member
// of its CatListTask, used by its one thread.
#ifndef ORVEX_URL_CATLISTQUERY_H
#define ORVEX_URL_CATLISTQUERY_H

#include <vector>

#include "orvex/Url.h"
#include "url/UrlQuery.h"

namespace Orvex {

class CatListQuery : public UrlQuery {
  public:
    CatListQuery();

    // Builds the request (the envelope only). Always true.
    bool Prepare();
    // Appends every complete category of the first result; false when the reply holds no list.
    bool GetList(std::vector<UrlCategory>& out);
};

}  // namespace Orvex

#endif
