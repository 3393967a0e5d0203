// The main of a benchmark program with a setting of its own, given as
// --<name>=N beside Google Benchmark's flags.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kx_bench {

// Takes every "<flag>N" (flag ends with '=') out of the arguments: the
// last N, at least 1, or fallback when there is none.
inline int TakeIntFlag(int& argc, char** argv, const std::string& flag, int fallback) {
    int value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(flag, 0) == 0) {
            value = std::max(1, std::atoi(arg.c_str() + flag.size()));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return value;
}

// What BENCHMARK_MAIN does, after the program took its own flags.
inline int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kx_bench
