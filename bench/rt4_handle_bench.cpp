// The runtime's handle calls, each of which looks its handles up in the
// table of live objects and keeps their objects from being freed while it
// runs, against an older build of the library and against "the floor": the
// older build's call between one atomic pin and unpin of a counter of the
// calling thread's own (what the least lookup that pins its object costs).
//
// Rows:
// - every handle call here on one thread: getters through an owned, a
//   borrowed and two handles at once;
// - a getter through one handle on 1, 2, 4 and 8 threads, and through a
//   handle of each thread's own: what threads that share an object pay;
// - a create and destroy pair of each kind of object here (a sole-owner
//   object, a shared one, a builder consumed by its into function);
// - the pair after 0, 5,000 and 20,000 threads ended that had called in
//   (some of them from their last key destructors), and beside 0, 64 and
//   1,000 idle threads that had called in, with the memory grown;
// - a fork (the child ends at once) after 1,000 and after 1,000,000 objects
//   have lived.
//
// The older build is loaded beside this one (KX_BENCH_OLD_KXRT4, the path of
// its libkxrt4.so) with its own symbols ahead of this program's, so each
// keeps its own table; each case then runs for "current", "old" and
// "floor", and --benchmark_enable_random_interleaving=true with repetitions
// interleaves their rounds. The load average is logged at the start and the
// end; each row gives the wall-clock and the thread's processor time a call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "kxrt4/kxrt4.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_logger.h"
#include "kxrt4/kxrt4_model.h"
#include "kxrt4/kxrt4_version.h"

namespace {

using Handle = Kxrt4ObjectHandle;

// The calls a case makes, from one build of the library.
struct Calls {
    const Kxrt4DescriptionIapi* description = nullptr;
    const Kxrt4LogicalDeviceIapi* device = nullptr;
    Kxrt4Status (*get_category)(Handle, int32_t*) = nullptr;
    Kxrt4Status (*get_data)(Handle, Kxrt4Array*) = nullptr;
    Kxrt4Status (*toolkit_version)(Handle*) = nullptr;
    Kxrt4Status (*version_semantic)(Handle, Kxrt4SemanticVersion*) = nullptr;
    Kxrt4Status (*logger_create)(const Kxrt4LoggerConfig*, Handle*) = nullptr;
    Kxrt4Status (*logger_destroy)(Handle*) = nullptr;
    Kxrt4Status (*instance_builder_create)(int32_t, Handle*) = nullptr;
    Kxrt4Status (*instance_builder_register_logger)(Handle, Handle) = nullptr;
    Kxrt4Status (*instance_builder_into)(Handle*, Handle*) = nullptr;
    Kxrt4Status (*pipeline_builder_create)(Handle, Handle*) = nullptr;
    Kxrt4Status (*pipeline_builder_into)(Handle*, Handle*) = nullptr;
};

Calls CurrentCalls() {
    Calls c;
    c.description = &KXRT4_DESCRIPTION_IAPI;
    c.device = &KXRT4_LOGICAL_DEVICE_IAPI;
    c.get_category = &kxrt4DescriptionGetCategory;
    c.get_data = &kxrt4DescriptionGetData;
    c.toolkit_version = &kxrt4GetToolkitVersion;
    c.version_semantic = &kxrt4VersionGetSemantic;
    c.logger_create = &kxrt4LoggerCreate;
    c.logger_destroy = &kxrt4LoggerDestroy;
    c.instance_builder_create = &kxrt4InstanceBuilderCreate;
    c.instance_builder_register_logger = &kxrt4InstanceBuilderRegisterLogger;
    c.instance_builder_into = &kxrt4InstanceBuilderInto;
    c.pipeline_builder_create = &kxrt4PipelineBuilderCreate;
    c.pipeline_builder_into = &kxrt4PipelineBuilderInto;
    return c;
}

template <class F>
bool Find(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    if (out == nullptr) std::fprintf(stderr, "KX_BENCH_OLD_KXRT4: no %s\n", name);
    return out != nullptr;
}

// The older library's, loaded once; none when KX_BENCH_OLD_KXRT4 is unset or
// the library does not load.
Calls OldCalls() {
    static const Calls old = [] {
        Calls c;
        const char* path = std::getenv("KX_BENCH_OLD_KXRT4");
        if (path == nullptr || *path == '\0') return c;
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (library == nullptr) {
            std::fprintf(stderr, "KX_BENCH_OLD_KXRT4: %s\n", dlerror());
            return c;
        }
        c.description = static_cast<const Kxrt4DescriptionIapi*>(dlsym(library, "KXRT4_DESCRIPTION_IAPI"));
        c.device = static_cast<const Kxrt4LogicalDeviceIapi*>(dlsym(library, "KXRT4_LOGICAL_DEVICE_IAPI"));
        const bool all = c.description && c.device && Find(library, "kxrt4DescriptionGetCategory", c.get_category) &&
                         Find(library, "kxrt4DescriptionGetData", c.get_data) &&
                         Find(library, "kxrt4GetToolkitVersion", c.toolkit_version) &&
                         Find(library, "kxrt4VersionGetSemantic", c.version_semantic) &&
                         Find(library, "kxrt4LoggerCreate", c.logger_create) &&
                         Find(library, "kxrt4LoggerDestroy", c.logger_destroy) &&
                         Find(library, "kxrt4InstanceBuilderCreate", c.instance_builder_create) &&
                         Find(library, "kxrt4InstanceBuilderRegisterLogger", c.instance_builder_register_logger) &&
                         Find(library, "kxrt4InstanceBuilderInto", c.instance_builder_into) &&
                         Find(library, "kxrt4PipelineBuilderCreate", c.pipeline_builder_create) &&
                         Find(library, "kxrt4PipelineBuilderInto", c.pipeline_builder_into);
        if (!all) return Calls{};
        return c;
    }();
    return old;
}

// ---- the floor: the older call between an atomic pin and unpin ----

struct alignas(64) PinCounter {
    std::atomic<uint64_t> pins{0};
};

// A counter of the calling thread's own, uncontended.
PinCounter& MyCounter() {
    thread_local PinCounter counter;
    return counter;
}

template <class Call>
__attribute__((always_inline)) inline Kxrt4Status Pinned(PinCounter& counter, Call&& call) {
    counter.pins.fetch_add(1, std::memory_order_acquire);
    const Kxrt4Status s = call();
    counter.pins.fetch_sub(1, std::memory_order_release);
    return s;
}

enum class Side { Current, Old, Floor };
const char* const kSideNames[] = {"current", "old", "floor"};

Calls CallsOf(Side side) { return side == Side::Current ? CurrentCalls() : OldCalls(); }

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The mean time of one loop round on each thread, in ns: as the clock on
// the wall sees it, and as the thread's own processor time (which a machine
// with more threads to run than processors does not stretch).
template <class Round>
void TimeRounds(benchmark::State& state, Round&& round) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadCpuNs();
    for (auto _ : state) {
        if (round() != KXRT4_STATUS_OK) {
            state.SkipWithError("a call refused its handle");
            break;
        }
    }
    const double cpu_ns = ThreadCpuNs() - cpu_start;
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double rounds = static_cast<double>(state.iterations());
    state.counters["ns_a_call"] = benchmark::Counter(rounds ? ns / rounds : 0, benchmark::Counter::kAvgThreads);
    state.counters["cpu_ns_a_call"] =
        benchmark::Counter(rounds ? cpu_ns / rounds : 0, benchmark::Counter::kAvgThreads);
}

// A getter as the side calls it.
template <class Call>
void TimeCall(benchmark::State& state, Side side, Call&& call) {
    if (side == Side::Floor) {
        PinCounter& counter = MyCounter();
        TimeRounds(state, [&] { return Pinned(counter, call); });
    } else {
        TimeRounds(state, call);
    }
}

// ---- handle calls on one thread ----

void DescriptionCategory(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    Handle h{};
    if (c.description->create_string("owned", &h) != KXRT4_STATUS_OK) state.SkipWithError("no description");
    int32_t category = 0;
    TimeCall(state, side, [&] {
        const Kxrt4Status s = c.get_category(h, &category);
        benchmark::DoNotOptimize(category);
        return s;
    });
    c.description->destroy(&h);
}

void DescriptionData(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    Handle h{};
    if (c.description->create_binary("data", 5, &h) != KXRT4_STATUS_OK) state.SkipWithError("no description");
    Kxrt4Array data{};
    TimeCall(state, side, [&] {
        const Kxrt4Status s = c.get_data(h, &data);
        benchmark::DoNotOptimize(data);
        return s;
    });
    c.description->destroy(&h);
}

// A borrowed handle of a process-wide object.
void VersionSemantic(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    Handle h{};
    if (c.toolkit_version(&h) != KXRT4_STATUS_OK) state.SkipWithError("no version");
    Kxrt4SemanticVersion v{};
    TimeCall(state, side, [&] {
        const Kxrt4Status s = c.version_semantic(h, &v);
        benchmark::DoNotOptimize(v);
        return s;
    });
}

// Two handles looked up in one call.
void BuilderRegisterLogger(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    Handle builder{}, logger{};
    const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
    if (c.instance_builder_create(0, &builder) != KXRT4_STATUS_OK || c.logger_create(&config, &logger) != KXRT4_STATUS_OK)
        state.SkipWithError("no builder or logger");
    TimeCall(state, side, [&] { return c.instance_builder_register_logger(builder, logger); });
    c.instance_builder_into(&builder, nullptr);
    c.logger_destroy(&logger);
}

// ---- one getter on many threads ----

Handle g_shared{};

void GetterThroughOneHandle(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    // The loop's start and end wait for every thread: thread 0's handle is
    // made before any call and destroyed after the last.
    if (state.thread_index() == 0 && c.description->create_string("shared", &g_shared) != KXRT4_STATUS_OK)
        state.SkipWithError("no description");
    int32_t category = 0;
    TimeCall(state, side, [&] {
        const Kxrt4Status s = c.get_category(g_shared, &category);
        benchmark::DoNotOptimize(category);
        return s;
    });
    if (state.thread_index() == 0) c.description->destroy(&g_shared);
}

void GetterThroughOwnHandle(benchmark::State& state, Side side) { DescriptionCategory(state, side); }

// ---- create and destroy pairs ----

Kxrt4Status DescriptionPair(const Calls& c) {
    Handle h{};
    const Kxrt4Status s = c.description->create_string("pair", &h);
    return s != KXRT4_STATUS_OK ? s : c.description->destroy(&h);
}

void PairOfDescription(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    TimeRounds(state, [&] { return DescriptionPair(c); });
}

// A shared object: the handle owns a share.
void PairOfLogicalDevice(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    TimeRounds(state, [&] {
        Handle h{};
        const Kxrt4Status s = c.device->create(1, 0, &h);
        return s != KXRT4_STATUS_OK ? s : c.device->release(&h);
    });
}

void PairOfLogger(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
    TimeRounds(state, [&] {
        Handle h{};
        const Kxrt4Status s = c.logger_create(&config, &h);
        return s != KXRT4_STATUS_OK ? s : c.logger_destroy(&h);
    });
}

// A builder consumed by its into function.
void PairOfPipelineBuilder(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    TimeRounds(state, [&] {
        Handle h{};
        const Kxrt4Status s = c.pipeline_builder_create(Handle{}, &h);
        return s != KXRT4_STATUS_OK ? s : c.pipeline_builder_into(&h, nullptr);
    });
}

// ---- the pair beside threads that called in ----

// A thread that calls in once, then ends; half of them call again from
// their last key destructor.
pthread_key_t g_late_key;
const Calls* g_late_calls = nullptr;

void LateCall(void*) { DescriptionPair(*g_late_calls); }

void EndedThreads(const Calls& c, int count) {
    static std::once_flag once;
    std::call_once(once, [] { pthread_key_create(&g_late_key, &LateCall); });
    g_late_calls = &c;
    for (int i = 0; i < count; i += 64) {
        std::vector<std::thread> batch;
        for (int j = i; j < count && j < i + 64; ++j)
            batch.emplace_back([&c, j] {
                DescriptionPair(c);
                if (j % 2) pthread_setspecific(g_late_key, &c);
            });
        for (auto& t : batch) t.join();
    }
}

void PairAfterEndedThreads(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    const long before = ResidentKiB();
    EndedThreads(c, static_cast<int>(state.range(0)));
    TimeRounds(state, [&] { return DescriptionPair(c); });
    state.counters["KiB_grown"] = static_cast<double>(ResidentKiB() - before);
}

void PairBesideIdleThreads(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<int> ready{0};
    std::vector<std::thread> idle;
    for (int i = 0; i < state.range(0); ++i)
        idle.emplace_back([&] {
            DescriptionPair(c);
            ready.fetch_add(1);
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done; });
        });
    while (ready.load() < state.range(0)) std::this_thread::yield();
    TimeRounds(state, [&] { return DescriptionPair(c); });
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    for (auto& t : idle) t.join();
}

// Each count adds to the objects that lived before it.
void ForkAfterLivedObjects(benchmark::State& state, Side side) {
    const Calls c = CallsOf(side);
    for (int64_t i = 0; i < state.range(0); ++i)
        if (DescriptionPair(c) != KXRT4_STATUS_OK) state.SkipWithError("no description");
    // One object alive at the fork, as a host has some.
    Handle alive{};
    c.description->create_string("alive", &alive);
    TimeRounds(state, [] {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        return kx_bench::WaitForChild(pid, "rt4_handle_bench: a child forked after lived objects")
                   ? KXRT4_STATUS_OK
                   : KXRT4_STATUS_OS_ERROR;
    });
    c.description->destroy(&alive);
}

void Register() {
    using Case = void (*)(benchmark::State&, Side);
    struct Row {
        const char* name;
        Case run;
        bool floor;  // a row of handle calls, which has a floor
    };
    const Row rows[] = {
        {"BM_DescriptionGetCategory", &DescriptionCategory, true},
        {"BM_DescriptionGetData", &DescriptionData, true},
        {"BM_VersionGetSemanticBorrowed", &VersionSemantic, true},
        {"BM_InstanceBuilderRegisterLoggerTwoHandles", &BuilderRegisterLogger, true},
        {"BM_PairDescription", &PairOfDescription, false},
        {"BM_PairLogicalDeviceShared", &PairOfLogicalDevice, false},
        {"BM_PairLogger", &PairOfLogger, false},
        {"BM_PairPipelineBuilderInto", &PairOfPipelineBuilder, false},
    };
    const Side sides[] = {Side::Current, Side::Old, Side::Floor};
    for (Side side : sides) {
        if (side != Side::Current && OldCalls().description == nullptr) continue;
        const std::string suffix = std::string("/") + kSideNames[static_cast<int>(side)];
        for (const Row& r : rows) {
            if (side == Side::Floor && !r.floor) continue;
            benchmark::RegisterBenchmark((r.name + suffix).c_str(), r.run, side);
        }
        benchmark::RegisterBenchmark(("BM_GetterThroughOneHandle" + suffix).c_str(), GetterThroughOneHandle, side)
            ->ThreadRange(1, 8)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_GetterThroughOwnHandle" + suffix).c_str(), GetterThroughOwnHandle, side)
            ->ThreadRange(1, 8)
            ->UseRealTime();
        if (side == Side::Floor) continue;
        // Each count adds to the threads that ended before it: 5,000 then
        // 15,000 more make 20,000.
        benchmark::RegisterBenchmark(("BM_PairAfterEndedThreads" + suffix).c_str(), PairAfterEndedThreads, side)
            ->Arg(0)
            ->Arg(5000)
            ->Arg(15000)
            ->Iterations(1000000);
        benchmark::RegisterBenchmark(("BM_PairBesideIdleThreads" + suffix).c_str(), PairBesideIdleThreads, side)
            ->Arg(0)
            ->Arg(64)
            ->Arg(1000)
            ->Iterations(1000000);
        // 1,000 then 999,000 more make 1,000,000.
        benchmark::RegisterBenchmark(("BM_ForkAfterLivedObjects" + suffix).c_str(), ForkAfterLivedObjects, side)
            ->Arg(1000)
            ->Arg(999000)
            ->Iterations(200);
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
