// The records the phishing reply targets look up.
#ifndef ORVEX_FUZZ_PHISHINGRECORDS_H
#define ORVEX_FUZZ_PHISHINGRECORDS_H

#include <vector>

#include "orvex/Phishing.h"

namespace OrvexFuzz {

inline std::vector<Orvex::OrvexPhishing> PhishingRecords() {
    std::vector<Orvex::OrvexPhishing> records(4);
    records[0].url = "http://www.example.com/login";
    records[1].url = "phish.example.net/pay";
    records[2].url = "http://www.example.com/login";
    records[3].url = "http://192.0.2.7/admin";
    for (Orvex::OrvexPhishing& record : records) record.ticket = "ticket-1";
    return records;
}

}  // namespace OrvexFuzz

#endif
