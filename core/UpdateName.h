// Checks the file names that a database update answer asks the library to write into the
// database directory, before anything is downloaded under them. Stateless; safe from any thread.
#ifndef ORVEX_CORE_UPDATENAME_H
#define ORVEX_CORE_UPDATENAME_H

#include <string>
#include <vector>

#include "core/DbUpdate.h"

namespace Orvex {

class UpdateName {
  public:
    // True when name can only mean a plain file inside the database directory: not empty, not
    // absolute, no '/', not "." or "..", no control character, and not beginning with '-' (which
    // the patch program would read as an option); dots inside a name ("full_ovdb_5..1.db") are
    // fine. Otherwise logs why, naming what the file is for.
    static bool IsSafe(const std::string& name, const char* what);
    // True when every item's name is safe; the first that is not is logged.
    static bool AllSafe(const std::vector<UpdateData>& items, const char* what);
};

}  // namespace Orvex

#endif
