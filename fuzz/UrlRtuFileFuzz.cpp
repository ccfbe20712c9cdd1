// The URL RTU file reader, on a file holding the input.
#include "fuzz/FuzzSupport.h"
#include "orvex/Log.h"
#include "url/UrlRtuTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Orvex::SetLogLevel(0);
    OrvexFuzz::TempFile file(bytes, size, "rtu_5_1_3.txt");
    Orvex::UrlRtuTable table;
    table.LoadFile(file.path(), 3);
    return 0;
}
