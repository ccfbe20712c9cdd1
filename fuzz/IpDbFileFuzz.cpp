// The IP database file reader: discovery of the file in the database directory, its header,
// category and data lines, the merge into one list, and lookups in what was installed.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "ip/IpDb.h"
#include "ip/IpDbFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    OrvexFuzz::StartLibrary();
    OrvexFuzz::Input input(bytes, size);
    // The option byte's low five bits name the file's type, as a downloaded file's name would.
    const std::string name = "tq_ip_" + std::to_string(input.options & 31) + "_5_2.txt";
    OrvexFuzz::TempFile file(input.data, input.size, name.c_str());
    OrvexFuzz::UseDatabaseDirectory(file.dir());
    Orvex::IpDbFiles files;
    if (files.FindExisting()) files.LoadCurrent();
    for (uint32_t address : {0u, 0x0a000001u, 0xc0000201u, 0xc6336401u, 0xff000001u, 0xffffffffu}) {
        (void)Orvex::IpDb::Instance().GetClassification(address, true);
    }
    return 0;
}
