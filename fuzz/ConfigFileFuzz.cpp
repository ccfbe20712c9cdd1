// The configuration file reader, on a file holding the input.
#include "fuzz/FuzzSupport.h"
#include "orvex/ConfigData.h"
#include "orvex/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Orvex::SetLogLevel(0);
    OrvexFuzz::TempFile file(data, size, "orvex.cfg");
    Orvex::ConfigData config;
    config.ReadConfigFile(file.path().c_str());
    return 0;
}
