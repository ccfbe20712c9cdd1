// The registration (WHOIS) record of a URL's host and the request record through which the host
// asks for it. Plain values: the host owns them and uses each from one thread at a time.
#ifndef ORVEX_URLWHOIS_H
#define ORVEX_URLWHOIS_H

#include <cstdint>
#include <string>

#include "orvex/LookupStatus.h"
#include "orvex/Url.h"

namespace Orvex {

// Each text is named for the reply member it comes from.
struct WhoisBasicData {
    std::string errormsg;
    std::string domainname;
    std::string audit_auditupdateddate;
    std::string contactemail;
    std::string createddate;
    std::string expiresdate;
    std::string nameservers;
    std::string registrarname;
    std::string standardregcreateddate;
    std::string standardregexpiresdate;
    std::string standardregupdateddate;
    std::string registrant_city;
    std::string registrant_country;
    std::string registrant_email;
    std::string registrant_name;
    std::string registrant_organization;
    std::string registrant_postalcode;
    std::string registrant_state;
    std::string registrant_street1;
    std::string registrant_telephone;
    bool valid = false;  // a complete record was received
};

// One URL whose host's record is wanted. The lookup fills host (the clean host), whois, status.
struct WhoisBasicRequest {
    WhoisBasicRequest() : url(), requestid(0), status(StatusPending) {}

    char url[kUrlTextBytes];
    std::string host;
    WhoisBasicData whois;
    uint32_t requestid;
    LookupStatus status;
};

}  // namespace Orvex

#endif
