// The CDB connection lookups' reading of a reply into the lists of related items; the option
// byte's bits 1 and 2 choose the kind (URL, IP address, app, file), bits 3 to 5 the section.
#include "cdb/CdbConnectionTask.h"
#include "fuzz/FuzzSupport.h"
#include "orvex/CdbLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    OrvexFuzz::Input input(bytes, size);
    struct Kind {
        const char* query;
        const char* item;
        bool sendsHost;
    };
    static const Kind kKinds[] = {
        {"geturlconnections", "http://www.example.com/x", true},
        {"getipconnections", "8.8.8.8", false},
        {"getappconnections", "com.example.app", false},
        {"getfileconnections", "0123456789abcdef0123456789abcdef", false}};
    const Kind& kind = kKinds[(input.options >> 1) & 3];
    Orvex::CdbConnectionRequest request;
    request.item = kind.item;
    if (kind.sendsHost) request.host = "example.com";  // as the exported function extracts it
    request.section = static_cast<Orvex::CdbSection>((input.options >> 3) & 7);
    request.threat_level = -1;
    request.limit = 10;
    Orvex::CdbConnectionTask task(&request, kind.query, kind.sendsHost, nullptr);
    OrvexFuzz::RunTask(task, input);
    return 0;
}
