// A host program as small as it gets: it includes the one public header, links the installed
// library and prints the library's version.
#include <OrvexSdk.h>

#include <cstdio>

int main() {
    Orvex::ConfigData settings;  // every default, as the library defines them
    Orvex::SetLogLevel(settings.LogLevel);
    std::printf("%s\n", Orvex::OrvexVersion());
    return settings.OrvexPort == 2316 ? 0 : 1;
}
