#include "orvex/Frame.h"

namespace Orvex {

const char* OrvexVersion() { return "5.25.0.0"; }

}  // namespace Orvex
