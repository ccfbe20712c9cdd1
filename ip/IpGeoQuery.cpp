#include "ip/IpGeoQuery.h"

#include <memory>
#include <string>

namespace Orvex {

namespace {

// The reply's texts and the fields they fill; a missing text leaves its field empty.
struct GeoText {
    const char* name;
    std::string IpGeoData::*field;
};
const GeoText kGeoTexts[] = {
    {"country", &IpGeoData::country},
    {"region", &IpGeoData::region},
    {"state", &IpGeoData::state},
    {"city", &IpGeoData::city},
    {"latitude", &IpGeoData::latitude},
    {"longitude", &IpGeoData::longitude},
    {"organization", &IpGeoData::organization},
    {"carrier", &IpGeoData::carrier},
    {"tld", &IpGeoData::tld},
    {"sld", &IpGeoData::sld},
};

}  // namespace

IpGeoQuery::IpGeoQuery() : IpQuery("getgeoinfo", "IpGeoQuery: Prepare", "IpGeoQuery: Receive") {}

NextItem IpGeoQuery::GetNext(IpInfo& scratch) {
    uint32_t address = 0;
    const cJSON* answer = nullptr;
    const NextItem next = NextAnswer(address, answer);
    if (next != NextItem::Read) return next;
    scratch.ip = address;

    auto data = std::make_shared<IpGeoData>();
    data->expires = ExpiryFromNow(kLifetimeSeconds);
    for (const GeoText& text : kGeoTexts) GetString(answer, text.name, (*data).*text.field);
    // The AS number comes as text; one beyond 32 bits is no AS number.
    const uint64_t asn = LeadingDigits(GetString(answer, "asn"));
    data->asn = asn > UINT32_MAX ? 0 : static_cast<uint32_t>(asn);
    scratch.geodata = std::move(data);
    return NextItem::Read;
}

}  // namespace Orvex
