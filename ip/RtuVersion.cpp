/*
 * Finds the number by pointer search: in "ip_rtu.v_42" the underscore before the dot is passed
 * over.
 */
#include "ip/RtuVersion.h"

#include <cstdlib>
#include <cstring>

namespace Orvex {

int32_t RtuVersionFromName(const char* name) {
    const char* dot = name ? strchr(name, '.') : nullptr;
    const char* underscore = dot ? strchr(dot, '_') : nullptr;
    return underscore ? atoi(underscore + 1) : 0;
}

}  // namespace Orvex
