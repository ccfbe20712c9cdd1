// The "--quick" switch of the database benchmarks: taken out of the arguments before Google
// Benchmark reads them, it divides every size by ten, for a short run in CI.
#ifndef ORVEX_BENCH_QUICKSCALE_H
#define ORVEX_BENCH_QUICKSCALE_H

#include <cstddef>
#include <cstring>
#include <vector>

namespace OrvexBench {

// The arguments without "--quick"; scale is 10 when it was given, else left as it is.
inline std::vector<char*> TakeQuickScale(int argc, char** argv, size_t& scale) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            scale = 10;
        } else {
            args.push_back(argv[i]);
        }
    }
    return args;
}

}  // namespace OrvexBench

#endif
