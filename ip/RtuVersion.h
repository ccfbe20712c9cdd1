// The version of an IP real-time update (RTU) item, read from the name the service gives it
// ("ip_rtu.v_42" is version 42). Stateless; safe from any thread.
#ifndef ORVEX_IP_RTUVERSION_H
#define ORVEX_IP_RTUVERSION_H

#include <cstdint>

namespace Orvex {

// The decimal number after the first '_' that follows the first '.', read as atoi reads it;
// 0 when the name (which may be null) has no such '.' and '_'.
int32_t RtuVersionFromName(const char* name);

}  // namespace Orvex

#endif
