// The URL database file reader, on a file holding the input.
#include "fuzz/FuzzSupport.h"
#include "orvex/Log.h"
#include "url/UrlDb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Orvex::SetLogLevel(0);
    OrvexFuzz::TempFile file(bytes, size, "full_ovdb_5_1.db");
    Orvex::UrlDb db;
    db.Load(file.path());
    return 0;
}
