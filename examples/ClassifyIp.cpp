// The IP mode of orvex_classify: GetIpThreatInfo with a callback, in batches, printing each
// address's status, its threat mask with the names of its threat types and its reputation; with
// --geo also GetIpGeoInfo and the geolocation it finds.
#include <OrvexSdk.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "ClassifyLog.h"
#include "ClassifyMode.h"

namespace Classify {
namespace {

// Addresses handed to the library in one lookup.
constexpr size_t kBatchAddresses = 64;
constexpr int32_t kMaskBits = 32;

const char* IpStatusText(int32_t status) {
    return status == Orvex::StatusInvalid ? "invalid address" : StatusText(status);
}

bool Answered(int32_t status) {
    return status >= Orvex::StatusCloud && status <= Orvex::StatusNoResult;
}

bool AllSettled(const std::vector<Orvex::IpInfo>& records) {
    for (const Orvex::IpInfo& record : records) {
        if (!Settled(record.status)) return false;
    }
    return true;
}

void OnLookup(Orvex::IpInfo*, uint32_t) {
    Signal();
}

// The mask in hexadecimal and the name of each of its bits ("bit N" while a name is not known).
void PrintMask(uint32_t mask) {
    std::printf("  threat mask: 0x%08x", mask);
    if (mask == 0) {
        std::printf(" (none)\n");
        return;
    }
    const char* separator = " (";
    for (int32_t bit = 0; bit < kMaskBits; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        char name[64];
        if (Orvex::GetIpCategory(bit, name, sizeof(name))) {
            std::printf("%s%s", separator, name);
        } else {
            std::printf("%sbit %d", separator, static_cast<int>(bit));
        }
        separator = ", ";
    }
    std::printf(")\n");
}

// The texts that are not empty, in order, separated by ", ".
std::string JoinGiven(std::initializer_list<const std::string*> texts) {
    std::string joined;
    for (const std::string* text : texts) {
        if (text->empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += *text;
    }
    return joined;
}

void PrintGeo(const Orvex::IpInfo& record) {
    if (!record.geodata) {
        std::printf("  geolocation: none (%s)\n", IpStatusText(record.status));
        PrintReason(record.status);
        return;
    }
    const Orvex::IpGeoData& geo = *record.geodata;
    // The service leaves out what it does not know: so does the line.
    std::string place = JoinGiven({&geo.city, &geo.region, &geo.country});
    const std::string position = JoinGiven({&geo.latitude, &geo.longitude});
    if (!position.empty()) place += (place.empty() ? "(" : " (") + position + ")";
    std::printf("  geolocation: %s\n", place.empty() ? "none given" : place.c_str());
    const std::string asn = geo.asn != 0 ? "AS " + std::to_string(geo.asn) : "";
    if (geo.organization.empty()) {
        if (!asn.empty()) std::printf("  organization: %s\n", asn.c_str());
    } else if (asn.empty()) {
        std::printf("  organization: %s\n", geo.organization.c_str());
    } else {
        std::printf("  organization: %s (%s)\n", geo.organization.c_str(), asn.c_str());
    }
}

// Runs one lookup with a callback and waits for it. False when the lookup was refused.
bool RunLookup(bool (*lookup)(Orvex::IpInfo*, uint32_t, Orvex::IpLookupCallback),
               std::vector<Orvex::IpInfo>& records, const char* what, const char* switches) {
    Arm();
    if (!lookup(records.data(), static_cast<uint32_t>(records.size()), &OnLookup)) {
        std::fprintf(stderr, "orvex_classify: the %s lookup was refused (is %s on?)\n", what,
                     switches);
        return false;
    }
    Wait();
    return true;
}

// Classifies one batch and prints it. False when a lookup was refused or an address failed.
bool ClassifyBatch(const std::vector<std::string>& addresses, bool geo) {
    std::vector<Orvex::IpInfo> threats(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        std::memcpy(threats[i].ipstring, addresses[i].c_str(), addresses[i].size() + 1);
    }
    // A lookup answers only open records, so the geolocation has records of its own.
    std::vector<Orvex::IpInfo> places = threats;
    if (!RunLookup(&Orvex::GetIpThreatInfo, threats, "threat", "EnableIp")) return false;
    // The reasons of the threat lookup, before the geolocation lookup logs its own.
    std::vector<std::string> reasons(threats.size());
    for (size_t i = 0; i < threats.size(); ++i) {
        if (!Settled(threats[i].status)) reasons[i] = Reason();
    }
    // Geolocation needs "CloudLookups"; without it the threat answers are still printed.
    const bool located =
        geo && RunLookup(&Orvex::GetIpGeoInfo, places, "geolocation", "EnableIp with CloudLookups");
    for (size_t i = 0; i < threats.size(); ++i) {
        const Orvex::IpInfo& record = threats[i];
        std::printf("%s\n  status: %s (%d)\n", record.ipstring, IpStatusText(record.status),
                    static_cast<int>(record.status));
        PrintReason(record.status, reasons[i].c_str());
        if (Answered(record.status)) {
            PrintMask(record.threat_mask);
            std::printf("  reputation: %u\n", record.reputation);
        }
        if (located) PrintGeo(places[i]);
    }
    std::fflush(stdout);
    return (located || !geo) && AllSettled(threats) && (!located || AllSettled(places));
}

// Adds an address to the batch and classifies the batch once it is full.
bool Add(std::vector<std::string>& batch, const std::string& address, bool geo) {
    if (address.size() >= Orvex::kIpTextBytes) {
        std::fprintf(stderr, "orvex_classify: not an address, skipped: %.60s\n", address.c_str());
        return false;
    }
    batch.push_back(address);
    if (batch.size() < kBatchAddresses) return true;
    bool ok = ClassifyBatch(batch, geo);
    batch.clear();
    return ok;
}

// The addresses given, or one per line on standard input without any.
bool ClassifyAddresses(int argc, char** argv, bool geo) {
    // Asks for the names of the threat types now, so that they are known by the time the first
    // masks are printed.
    Orvex::ThreatMaskCount();
    bool ok = true;
    std::vector<std::string> batch;
    if (argc > 0) {
        for (int i = 0; i < argc; ++i) ok = Add(batch, argv[i], geo) && ok;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) ok = Add(batch, line, geo) && ok;
        }
    }
    if (!batch.empty()) ok = ClassifyBatch(batch, geo) && ok;
    return ok;
}

}  // namespace

bool ClassifyIps(int argc, char** argv) {
    return ClassifyAddresses(argc, argv, false);
}

bool ClassifyIpsWithGeo(int argc, char** argv) {
    return ClassifyAddresses(argc, argv, true);
}

}  // namespace Classify
