// Start-up, shut-down and configuration of the library, called from the host's thread.
#ifndef ORVEX_FRAME_H
#define ORVEX_FRAME_H

#include "orvex/ConfigData.h"
#include "orvex/Export.h"

namespace Orvex {

ORVEX_API const char* OrvexVersion();

}  // namespace Orvex

#endif
