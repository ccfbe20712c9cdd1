// The records the IP reply targets look up: public addresses (one twice, one above 2^31), a
// private one and one given only as text.
#ifndef ORVEX_FUZZ_IPRECORDS_H
#define ORVEX_FUZZ_IPRECORDS_H

#include <cstring>
#include <vector>

#include "orvex/IpInfo.h"

namespace OrvexFuzz {

inline std::vector<Orvex::IpInfo> IpRecords() {
    std::vector<Orvex::IpInfo> records(5);
    records[0].ip = 0x08080808u;  // 8.8.8.8
    records[1].ip = 0xcb007109u;  // 203.0.113.9
    records[2].ip = 0x08080808u;
    records[3].ip = 0x0a000001u;  // 10.0.0.1, answered locally
    std::strcpy(records[4].ipstring, "198.51.100.20");
    records[0].requestid = 5;
    return records;
}

}  // namespace OrvexFuzz

#endif
