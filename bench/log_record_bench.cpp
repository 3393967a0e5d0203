// The record path's cost at the caller: a record through the exported
// wrapper to a file, this build's library against another build's (the
// path in KX_BENCH_OLD_VNLOG, the same library built in another commit's
// tree), both loaded into this one program, each apart from the other
// (RTLD_LOCAL | RTLD_DEEPBIND). One iteration logs a burst that fits the
// queue from one thread, then waits until it is written (not timed).
//
// Counters: call_cpu_ns is the caller's processor time a record, call_ns
// its wall-clock time; load1 is the machine's one-minute load as the case
// ended. The context names the processor.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace fs = std::filesystem;
namespace wrapper = vantor::qvx::vnlog_wrapper;
using wrapper::VantorLogWrapper;

constexpr int kBurst = 2000;
constexpr const char* kModule = "BENCH";

// The exported calls a side is driven through, found by their names.
struct Side {
    using Instance = VantorLogWrapper* (*)();
    using SetLevel = bool (*)(VantorLogWrapper*, const char*, wrapper::LogLevel);
    using SetFile = bool (*)(VantorLogWrapper*, const std::string&, uint64_t, uint32_t,
                             const char*, bool);
    using Toggle = bool (*)(VantorLogWrapper*, const std::string&, bool);
    using Flush = void (*)(VantorLogWrapper*, const char*, int);
    using Enabled = bool (*)(const char*, uint64_t, wrapper::LogLevel);
    using LogFmt = bool (*)(const char*, uint64_t, wrapper::LogLevel, const char*, int, uint64_t,
                            fmt::string_view, fmt::format_args&&);

    std::string problem;  // empty once loaded and set up
    VantorLogWrapper* log = nullptr;
    Flush flush = nullptr;
    Enabled enabled = nullptr;
    LogFmt log_fmt = nullptr;
    std::string directory;

    template <typename F>
    F Find(void* library, const char* name) {
        void* symbol = dlsym(library, name);
        if (symbol == nullptr && problem.empty()) problem = std::string("no ") + name;
        return reinterpret_cast<F>(symbol);
    }

    explicit Side(const char* path, const char* name) {
        if (path == nullptr || *path == '\0') {
            problem = "no library given (KX_BENCH_OLD_VNLOG)";
            return;
        }
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (library == nullptr) {
            problem = dlerror();
            return;
        }
        auto instance = Find<Instance>(library, "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper8InstanceEv");
        auto set_level = Find<SetLevel>(
            library, "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper11SetLogLevelEPKcNS1_8LogLevelE");
        auto set_file = Find<SetFile>(
            library,
            "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper17SetFileSinkConfigERKNSt7__cxx1112basic_"
            "stringIcSt11char_traitsIcESaIcEEEmjPKcb");
        auto toggle = Find<Toggle>(
            library,
            "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper16ToggleSinkEnableERKNSt7__cxx1112basic_"
            "stringIcSt11char_traitsIcESaIcEEEb");
        flush = Find<Flush>(library,
                            "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper15SendFlushMarkerEPKci");
        enabled = Find<Enabled>(library,
                                "_ZN6vantor3qvx13vnlog_wrapper6detail15LogLevelEnabledEPKcmNS1_8LogLevelE");
        log_fmt = Find<LogFmt>(
            library,
            "_ZN6vantor3qvx13vnlog_wrapper6detail10LogFmtImplEPKcmNS1_8LogLevelES4_imN3fmt2v917basic_"
            "string_viewIcEEONS7_17basic_format_argsINS7_20basic_format_contextINS7_8appenderEcEEEE");
        if (!problem.empty()) return;
        log = instance();
        directory = (fs::temp_directory_path() /
                     ("kx_log_record_bench_" + std::to_string(getpid()) + "_" + name))
                        .string();
        fs::create_directories(directory);
        set_level(log, kModule, wrapper::log_info);
        toggle(log, "console", false);
        if (!set_file(log, directory + "/record.log", 1024, 4, nullptr, true))
            problem = "the file sink did not start";
    }
    ~Side() {
        std::error_code ignored;
        if (!directory.empty()) fs::remove_all(directory, ignored);
    }
};

Side& ThisSide() {
    static Side side(VNLOG_THIS_LIBRARY, "this");
    return side;
}

Side& OtherSide() {
    static Side side(std::getenv("KX_BENCH_OLD_VNLOG"), "other");
    return side;
}

double ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

std::string ProcessorName() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "unknown";
}

// A record as a call site of the library's users makes it: the level
// check, then the call with two numbers.
void RunSide(benchmark::State& state, Side& side) {
    if (!side.problem.empty()) {
        state.SkipWithError(side.problem.c_str());
        return;
    }
    constexpr uint64_t kModuleId = VNLOG_MODULE_ID("BENCH");
    constexpr uint64_t kPosition = VNLOG_POS_ID;
    double cpu = 0;
    double wall = 0;
    int64_t records = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = ThreadCpuNs();
        for (int i = 0; i < kBurst; ++i) {
            if (side.enabled(kModule, kModuleId, wrapper::log_info)) {
                int a = i;
                int b = kBurst - i;
                side.log_fmt(kModule, kModuleId, wrapper::log_info, __FILE__, __LINE__, kPosition,
                             "record {} of the burst, {} to go", fmt::make_format_args(a, b));
            }
        }
        cpu += ThreadCpuNs() - cpu_start;
        wall += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count();
        records += kBurst;
        state.PauseTiming();
        side.flush(side.log, __FILE__, __LINE__);
        state.ResumeTiming();
    }
    state.counters["call_cpu_ns"] = cpu / static_cast<double>(records);
    state.counters["call_ns"] = wall / static_cast<double>(records);
    state.counters["load1"] = LoadAverage();
    state.SetItemsProcessed(records);
}

void BM_RecordThisBuild(benchmark::State& state) {
    RunSide(state, ThisSide());
}
void BM_RecordOtherBuild(benchmark::State& state) {
    RunSide(state, OtherSide());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("processor", ProcessorName());
    // Both loaded before the first case, so that neither loads inside another's timing.
    ThisSide();
    benchmark::RegisterBenchmark("BM_RecordThisBuild", BM_RecordThisBuild)->MinTime(0.5);
    if (std::getenv("KX_BENCH_OLD_VNLOG") != nullptr) {
        OtherSide();
        benchmark::RegisterBenchmark("BM_RecordOtherBuild", BM_RecordOtherBuild)->MinTime(0.5);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
