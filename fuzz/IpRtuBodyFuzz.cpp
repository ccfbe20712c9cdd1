// The IP RTU body reader: each line applied to a copy of an overlay, the result
// installed as the new overlay, and lookups in it.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "ip/IpDb.h"
#include "ip/IpRtuReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    // The body as a download delivers it: text ended by a NUL.
    const std::string body(reinterpret_cast<const char*>(bytes), size);
    auto added = std::make_shared<Orvex::IpClassificationList>();
    // Each input starts from the same overlay, so nothing piles up from one input to the next.
    static const Orvex::ConstClassificationList base = [] {
        auto list = std::make_shared<Orvex::IpClassificationList>();
        for (uint32_t address : {0x0a000000u, 0xc0000200u, 0xc6336400u}) {
            list->push_back(Orvex::IpClassification(address, 24, 1, 10));
        }
        list->sort();
        return Orvex::ConstClassificationList(list);
    }();
    Orvex::ClassificationList overlay = Orvex::CopyClassifications(base);
    const char* position = body.c_str();
    while (*position != '\0') {
        Orvex::ReadRtuLine(position, added, overlay);
        const char* newline = std::strchr(position, '\n');
        if (newline == nullptr) break;
        position = newline + 1;
    }
    added->sort();
    overlay->merge(*added);
    Orvex::IpDb::Instance().ApplyUpdate(overlay, 1);
    for (uint32_t address : {0u, 0x0a000001u, 0xc0000201u, 0xc6336401u, 0xff000001u, 0xffffffffu}) {
        (void)Orvex::IpDb::Instance().GetClassification(address, true);
    }
    return 0;
}
