// A getter of the runtime through a handle on 1, 2, 4 and 8 threads. Every
// call looks its handle up in the table of live objects and keeps the
// object from being freed while it runs. Through one handle all the threads
// meet at one shard of the table and one entry; through a handle of each
// thread's own they seldom meet: the pair shows what threads that share an
// object pay for its lookups.
//
// An older build of the library may be loaded beside this one
// (KX_BENCH_OLD_KXRT4, the path of its libkxrt4.so), so that one process
// times both: each case then runs for "current" and "old", and
// --benchmark_enable_random_interleaving=true with repetitions interleaves
// their rounds. The load average is logged at the start and the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kxrt4/kxrt4_model.h"

namespace {

// The calls a case makes, from one build of the library.
struct Calls {
    const Kxrt4DescriptionIapi* description = nullptr;
    Kxrt4Status (*get_category)(Kxrt4ObjectHandle, int32_t*) = nullptr;
};

Calls CurrentCalls() { return {&KXRT4_DESCRIPTION_IAPI, &kxrt4DescriptionGetCategory}; }

// The older library's, loaded once with its own symbols ahead of this
// program's (each copy keeps its own table); none when KX_BENCH_OLD_KXRT4 is
// unset or the library does not load.
Calls OldCalls() {
    static const Calls old = [] {
        Calls found;
        const char* path = std::getenv("KX_BENCH_OLD_KXRT4");
        if (path == nullptr || *path == '\0') return found;
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (handle == nullptr) {
            std::fprintf(stderr, "KX_BENCH_OLD_KXRT4: %s\n", dlerror());
            return found;
        }
        found.description = static_cast<const Kxrt4DescriptionIapi*>(dlsym(handle, "KXRT4_DESCRIPTION_IAPI"));
        found.get_category =
            reinterpret_cast<Kxrt4Status (*)(Kxrt4ObjectHandle, int32_t*)>(dlsym(handle, "kxrt4DescriptionGetCategory"));
        if (found.description == nullptr || found.get_category == nullptr) {
            std::fprintf(stderr, "KX_BENCH_OLD_KXRT4: %s lacks the description's functions\n", path);
            return Calls{};
        }
        return found;
    }();
    return old;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

// The mean time of one call on each thread, in ns.
void TimeCalls(benchmark::State& state, const Calls& calls, const Kxrt4ObjectHandle& h) {
    int32_t category = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (calls.get_category(h, &category) != KXRT4_STATUS_OK) {
            state.SkipWithError("the getter refused its handle");
            break;
        }
        benchmark::DoNotOptimize(category);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_a_call"] =
        benchmark::Counter(state.iterations() ? ns / static_cast<double>(state.iterations()) : 0,
                           benchmark::Counter::kAvgThreads);
}

Kxrt4ObjectHandle g_shared{};

void GetterThroughOneHandle(benchmark::State& state, Calls (*build)()) {
    const Calls calls = build();
    // The loop's start and end wait for every thread: thread 0's handle is
    // made before any call and destroyed after the last.
    if (state.thread_index() == 0 && calls.description->create_string("shared", &g_shared) != KXRT4_STATUS_OK)
        state.SkipWithError("no description");
    TimeCalls(state, calls, g_shared);
    if (state.thread_index() == 0) calls.description->destroy(&g_shared);
}

void GetterThroughOwnHandle(benchmark::State& state, Calls (*build)()) {
    const Calls calls = build();
    Kxrt4ObjectHandle own{};
    if (calls.description->create_string("own", &own) != KXRT4_STATUS_OK) state.SkipWithError("no description");
    TimeCalls(state, calls, own);
    calls.description->destroy(&own);
}

void Register() {
    struct Build {
        const char* name;
        Calls (*calls)();
    };
    const Build builds[] = {{"current", &CurrentCalls}, {"old", &OldCalls}};
    for (const Build& b : builds) {
        if (b.calls().description == nullptr) continue;
        benchmark::RegisterBenchmark((std::string("BM_GetterThroughOneHandle/") + b.name).c_str(),
                                     GetterThroughOneHandle, b.calls)
            ->ThreadRange(1, 8)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_GetterThroughOwnHandle/") + b.name).c_str(),
                                     GetterThroughOwnHandle, b.calls)
            ->ThreadRange(1, 8)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("load_at_start", LoadAverage());
    Register();
    benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "load at the end: %s\n", LoadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
