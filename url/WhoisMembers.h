// The reply members of a complete WHOIS record and the WhoisBasicData text each fills, in the
// order they are read: the WHOIS lookup and the CDB URL record read the same members.
#ifndef ORVEX_URL_WHOISMEMBERS_H
#define ORVEX_URL_WHOISMEMBERS_H

#include <string>

#include "orvex/UrlWhois.h"

namespace Orvex {

struct WhoisMember {
    const char* name;
    std::string WhoisBasicData::*field;
};

inline constexpr WhoisMember kWhoisMembers[] = {
    {"domainname", &WhoisBasicData::domainname},
    {"audit_auditupdateddate", &WhoisBasicData::audit_auditupdateddate},
    {"contactemail", &WhoisBasicData::contactemail},
    {"createddate", &WhoisBasicData::createddate},
    {"expiresdate", &WhoisBasicData::expiresdate},
    {"nameservers", &WhoisBasicData::nameservers},
    {"registrarname", &WhoisBasicData::registrarname},
    {"standardregcreateddate", &WhoisBasicData::standardregcreateddate},
    {"standardregexpiresdate", &WhoisBasicData::standardregexpiresdate},
    {"standardregupdateddate", &WhoisBasicData::standardregupdateddate},
    {"registrant_city", &WhoisBasicData::registrant_city},
    {"registrant_country", &WhoisBasicData::registrant_country},
    {"registrant_email", &WhoisBasicData::registrant_email},
    {"registrant_name", &WhoisBasicData::registrant_name},
    {"registrant_organization", &WhoisBasicData::registrant_organization},
    {"registrant_postalcode", &WhoisBasicData::registrant_postalcode},
    {"registrant_state", &WhoisBasicData::registrant_state},
    {"registrant_street1", &WhoisBasicData::registrant_street1},
    {"registrant_telephone", &WhoisBasicData::registrant_telephone},
};

}  // namespace Orvex

#endif
