// The cost of a record at its caller, this log library against another
// commit's, both in this program: each library is loaded into a namespace
// of its own (dlmopen), writes to a file sink of its own, and the two are
// called batch by batch in turn (PairedSamples). The other library is the
// file KX_BENCH_OLD_VNLOG names (a libvnlog_wrapper.so built with the same
// flags); without it, this library stands on both sides.
//
// Counters: new_ns and old_ns, the median batch of kBatch records divided
// by kBatch; ratio, new over old; new_records and old_records, the lines
// each file holds so far (a lost record shows there). The queue is drained (a flush marker,
// untimed) every kBatchesPerDrain batches, so that no batch waits for room.
//
// BM_FirstRecordNewVsOld: a host's first record call, which may start the
// library's threads: each iteration forks a child for each library, which
// loads and configures it (untimed) and times its first record, the order
// of the two flipping from iteration to iteration. Counters: new_us and
// old_us, the median first call; ratio, new over old.
//
// BM_ExitNewVsOld: the same children, each logging one record and then
// calling exit: the time from that call until the parent has reaped it.
//
// BM_ForkedChildFirstRecordNewVsOld: the same children, each logging one
// record (its dispatcher started) and then forking: the forked child times
// its first record, whose prefix is made anew with the child's pid.
//
// BM_SwitchBesideForksNewVsOld: a host that switches a sink about 1,000
// times a second while four threads log back to back (the dispatcher behind
// them, the queue full) and it forks children one after another for half a
// second, each timing its first record, logging a batch and calling exit:
// each iteration runs such a host for each library in a child of its own,
// the order flipping. Counters: new_children and old_children, the children
// that ended a second; new_first_us, old_first_us, a child's first
// record (median); new_end_us, old_end_us, from the fork until the child
// was reaped (median); the medians over the iterations.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "../log/tests/leaks_unchecked.h"
#include "compiled_paths.h"
#include "paired_samples.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 64;
constexpr int kBatchesPerDrain = 100;

// The library's exported calls a record takes, by their symbols: the two
// copies share no header's inline code with this program.
struct LogLibrary {
    using Instance = void* (*)();
    using SetLevel = bool (*)(void*, const char*, int32_t);
    using SetFile = bool (*)(void*, const std::string&, uint64_t, uint32_t, const char*, bool);
    using Toggle = bool (*)(void*, const std::string&, bool);
    using Flush = void (*)(void*, const char*, int);
    using Printf = bool (*)(const char*, uint64_t, int32_t, const char*, int, uint64_t, const char*, ...);

    void* handle = nullptr;
    void* wrapper = nullptr;
    SetFile set_file = nullptr;
    Toggle toggle = nullptr;
    Flush flush = nullptr;
    Printf printf = nullptr;
    std::string error;

    bool Open(const std::string& path, const fs::path& dir) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A namespace of dlmopen's own does not have the sanitizer's runtime
        // first, which the runtime refuses: a sanitized build (the smoke
        // run, no measurement) loads both sides into this one.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#else
        handle = dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (handle == nullptr) return Fail(dlerror());
        auto instance = Symbol<Instance>("_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper8InstanceEv");
        auto set_level =
            Symbol<SetLevel>("_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper11SetLogLevelEPKcNS1_8LogLevelE");
        set_file = Symbol<SetFile>(
            "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper17SetFileSinkConfigERKNSt7__cxx1112basic_stringIcSt11"
            "char_traitsIcESaIcEEEmjPKcb");
        toggle = Symbol<Toggle>(
            "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper16ToggleSinkEnableERKNSt7__cxx1112basic_stringIcSt11char_"
            "traitsIcESaIcEEEb");
        flush = Symbol<Flush>("_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper15SendFlushMarkerEPKci");
        printf = Symbol<Printf>("_ZN6vantor3qvx13vnlog_wrapper6detail10LogPrintfCEPKcmNS1_8LogLevelES4_imS4_z");
        if (!instance || !set_level || !set_file || !toggle || !flush || !printf) return Fail("a symbol is missing");
        wrapper = instance();
        fs::create_directories(dir);
        if (!set_file(wrapper, (dir / "bench.log").string(), 1024, 4, nullptr, true)) return Fail("no file sink");
        toggle(wrapper, "console", false);
        return set_level(wrapper, "BENCH", 2) || Fail("no level");
    }
    void Batch() const {
        constexpr uint64_t kModule = vantor::qvx::vnlog_wrapper::detail::ModuleIdHash("BENCH");
        constexpr uint64_t kPosition = vantor::qvx::vnlog_wrapper::detail::PositionId(__FILE__, __LINE__);
        for (int i = 0; i < kBatch; ++i)
            printf("BENCH", kModule, 2, __FILE__, __LINE__, kPosition, "record %d of a batch, %s", i, "with a text");
    }
    void Drain() const { flush(wrapper, __FILE__, __LINE__); }
    // One record, timed: the library's first when nothing logged before.
    double TimedRecordNs() const {
        constexpr uint64_t kModule = vantor::qvx::vnlog_wrapper::detail::ModuleIdHash("BENCH");
        constexpr uint64_t kPosition = vantor::qvx::vnlog_wrapper::detail::PositionId(__FILE__, __LINE__);
        const auto start = std::chrono::steady_clock::now();
        printf("BENCH", kModule, 2, __FILE__, __LINE__, kPosition, "the first record, %s", "with a text");
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }

  private:
    template <typename F>
    F Symbol(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    bool Fail(const char* why) {
        error = why != nullptr ? why : "failed";
        return false;
    }
};

// The records written under dir, every file of it.
int64_t Lines(const fs::path& dir) {
    int64_t lines = 0;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) ++lines;
    }
    return lines;
}

void BM_RecordNewVsOld(benchmark::State& state) {
    const char* old_path = std::getenv("KX_BENCH_OLD_VNLOG");
    // The libraries' files stay open to the end: the place goes with the program.
    static const struct Scratch {
        fs::path path = fs::temp_directory_path() / ("log_record_bench." + std::to_string(getpid()));
        ~Scratch() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } scratch;
    const fs::path& dir = scratch.path;
    static LogLibrary current;
    static LogLibrary old;
    static bool opened = current.Open(KX_BENCH_VNLOG, dir / "new") &&
                         old.Open(old_path != nullptr ? old_path : KX_BENCH_VNLOG, dir / "old");
    if (!opened) {
        state.SkipWithError((current.error + old.error).c_str());
        return;
    }
    kx_bench::PairedSamples samples;
    int batches = 0;
    for (auto _ : state) {
        if (!samples.RunPair([] { current.Batch(); return true; }, [] { old.Batch(); return true; })) break;
        if (++batches % kBatchesPerDrain == 0) {
            state.PauseTiming();
            current.Drain();
            old.Drain();
            state.ResumeTiming();
        }
    }
    samples.Report(state, "new", "old");
    current.Drain();
    old.Drain();
    state.counters["new_records"] = static_cast<double>(Lines(dir / "new"));
    state.counters["old_records"] = static_cast<double>(Lines(dir / "old"));
    state.counters["new_ns"] = state.counters["new_ns"] / kBatch;
    state.counters["old_ns"] = state.counters["old_ns"] / kBatch;
    state.SetLabel(old_path != nullptr ? old_path : "this library on both sides");
}

// What a child of one library times: its first record call, its exit once
// it has logged (from the call of exit until its parent has reaped it), or
// the first record of a child it forks once it has logged.
enum class ChildTimes { kFirstRecord, kExit, kForkedChildFirstRecord };

// What a forked child sent back (its time, or -1) and how it ended.
struct SentBack {
    double ns = -1;
    bool read_all = false;
    int status = 0;
};

// Forks a child that runs body(fd), which sends a time to fd (SendTime) and
// ends the child; what it sent, read once the child has been reaped.
template <typename Body>
SentBack ForkAndReadTime(Body body) {
    SentBack back;
    int out[2];
    if (pipe(out) != 0) return back;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return back;
    }
    if (pid == 0) {
        close(out[0]);
        body(out[1]);
        _exit(1);
    }
    close(out[1]);
    back.read_all = read(out[0], &back.ns, sizeof(back.ns)) == static_cast<ssize_t>(sizeof(back.ns));
    close(out[0]);
    while (waitpid(pid, &back.status, 0) < 0 && errno == EINTR) {
    }
    return back;
}

bool SendTime(int fd, double ns) { return write(fd, &ns, sizeof(ns)) == static_cast<ssize_t>(sizeof(ns)); }

// In a child that has logged: the first record of a child it forks, or a
// negative time when that child failed.
double ForkedChildsFirstRecordNs(const LogLibrary& library) {
    const SentBack back = ForkAndReadTime([&library](int fd) {
        const double ns = library.TimedRecordNs();
        library.Drain();
        _exit(SendTime(fd, ns) ? 0 : 1);
    });
    return back.read_all && WIFEXITED(back.status) && WEXITSTATUS(back.status) == 0 ? back.ns : -1;
}

// The time a child that loads the library at path alone takes for what
// (two namespaces of dlmopen's in one forked process break each other's
// heap now and then); a negative time when it failed.
double TimedInAChild(ChildTimes what, const char* path, const fs::path& dir) {
    const SentBack back = ForkAndReadTime([what, path, &dir](int fd) {
        LogLibrary library;
        double ns = -1;
        if (library.Open(path, dir)) {
            ns = library.TimedRecordNs();
            library.Drain();
            if (what == ChildTimes::kForkedChildFirstRecord) ns = ForkedChildsFirstRecordNs(library);
        } else {
            std::fprintf(stderr, "%s\n", library.error.c_str());
        }
        if (what == ChildTimes::kExit && ns >= 0) {
            // The steady clock is the machine's: the parent reads it too.
            ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch())
                     .count();
        }
        const bool sent = SendTime(fd, ns);
        if (what == ChildTimes::kExit && sent) std::exit(0);
        _exit(sent ? 0 : 1);
    });
    double ns = back.ns;
    if (what == ChildTimes::kExit && back.read_all && ns >= 0) {
        ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count() -
             ns;
    }
    if (back.read_all && ns >= 0 && WIFEXITED(back.status) && WEXITSTATUS(back.status) == 0) return ns;
    std::fprintf(stderr, "a child ended with status %#x, its time read: %d\n", back.status, back.read_all);
    return -1;
}

// Children of each library in turn, the order flipping from iteration to
// iteration, each timing what.
void ChildrenNewVsOld(benchmark::State& state, ChildTimes what, const char* scratch) {
    const char* old_path = std::getenv("KX_BENCH_OLD_VNLOG");
    if (old_path == nullptr) old_path = KX_BENCH_VNLOG;
    const fs::path root = fs::temp_directory_path() / (scratch + std::to_string(getpid()));
    std::vector<double> new_ns;
    std::vector<double> old_ns;
    bool new_first = false;
    int child = 0;
    for (auto _ : state) {
        new_first = !new_first;
        double times[2] = {-1, -1};  // new, old
        for (int side : {new_first ? 0 : 1, new_first ? 1 : 0}) {
            const fs::path dir = root / std::to_string(child++);
            times[side] = TimedInAChild(what, side == 0 ? KX_BENCH_VNLOG : old_path, dir);
            state.PauseTiming();
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            state.ResumeTiming();
        }
        if (times[0] < 0 || times[1] < 0) {
            state.SkipWithError("a child could not time its run");
            break;
        }
        new_ns.push_back(times[0]);
        old_ns.push_back(times[1]);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (new_ns.empty()) return;
    const double new_us = kx_bench::Percentile(new_ns, 0.5) / 1000;
    const double old_us = kx_bench::Percentile(old_ns, 0.5) / 1000;
    state.counters["new_us"] = new_us;
    state.counters["old_us"] = old_us;
    state.counters["ratio"] = old_us > 0 ? new_us / old_us : 0;
    state.SetLabel(std::getenv("KX_BENCH_OLD_VNLOG") != nullptr ? old_path : "this library on both sides");
}

// What a switching host measured (-1 where it could not).
struct SwitchRun {
    double children = -1;
    double first_us = -1;
    double end_us = -1;
};

// A host of the library at path, in a child of its own (see the top).
SwitchRun SwitchBesideForksInAChild(const char* path, const fs::path& dir) {
    SwitchRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        close(out[0]);
        LogLibrary library;
        if (library.Open(path, dir) &&
            library.set_file(library.wrapper, (dir / "bench.log").string(), 64, 2, nullptr, true) &&
            library.set_file(library.wrapper, (dir / "sd.log").string(), 16, 2, "sd", true)) {
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    while (!stop.load()) library.Batch();
                });
            threads.emplace_back([&] {
                for (bool on = false; !stop.load(); on = !on) {
                    library.toggle(library.wrapper, "sd", on);
                    std::this_thread::sleep_for(std::chrono::microseconds(1000));
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<double> firsts;
            std::vector<double> ends;
            const auto begin = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(500)) {
                const auto forked = std::chrono::steady_clock::now();
                const SentBack back = ForkAndReadTime([&library](int fd) {
                    const double ns = library.TimedRecordNs();
                    library.Batch();
                    // The blocks of the host's threads, which the child
                    // lacks, are no leak of its own.
                    LeaksUnchecked();
                    if (SendTime(fd, ns)) std::exit(0);
                    _exit(1);
                });
                if (!back.read_all || !WIFEXITED(back.status) || WEXITSTATUS(back.status) != 0) break;
                ends.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - forked).count());
                firsts.push_back(back.ns / 1000);
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            stop.store(true);
            for (std::thread& thread : threads) thread.join();
            if (!ends.empty()) {
                run.children = static_cast<double>(ends.size()) / seconds;
                run.first_us = kx_bench::Percentile(firsts, 0.5);
                run.end_us = kx_bench::Percentile(ends, 0.5);
            }
        } else {
            std::fprintf(stderr, "%s\n", library.error.c_str());
        }
        _exit(write(out[1], &run, sizeof(run)) == static_cast<ssize_t>(sizeof(run)) ? 0 : 1);
    }
    close(out[1]);
    if (read(out[0], &run, sizeof(run)) != static_cast<ssize_t>(sizeof(run))) run = SwitchRun{};
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

void BM_SwitchBesideForksNewVsOld(benchmark::State& state) {
    const char* old_path = std::getenv("KX_BENCH_OLD_VNLOG");
    if (old_path == nullptr) old_path = KX_BENCH_VNLOG;
    const fs::path root = fs::temp_directory_path() / ("log_switch_bench." + std::to_string(getpid()));
    std::vector<double> got[2][3];
    bool new_first = false;
    int host = 0;
    for (auto _ : state) {
        new_first = !new_first;
        for (int side : {new_first ? 0 : 1, new_first ? 1 : 0}) {
            const fs::path dir = root / std::to_string(host++);
            const SwitchRun run = SwitchBesideForksInAChild(side == 0 ? KX_BENCH_VNLOG : old_path, dir);
            state.PauseTiming();
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            state.ResumeTiming();
            if (run.children < 0) {
                state.SkipWithError("a host could not time its children");
                break;
            }
            got[side][0].push_back(run.children);
            got[side][1].push_back(run.first_us);
            got[side][2].push_back(run.end_us);
        }
        if (got[0][0].size() != got[1][0].size()) break;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (got[0][0].empty() || got[0][0].size() != got[1][0].size()) return;
    const char* names[2] = {"new", "old"};
    const char* what[3] = {"_children", "_first_us", "_end_us"};
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 3; ++k)
            state.counters[std::string(names[side]) + what[k]] = kx_bench::Percentile(got[side][k], 0.5);
    state.SetLabel(std::getenv("KX_BENCH_OLD_VNLOG") != nullptr ? old_path : "this library on both sides");
}

void BM_FirstRecordNewVsOld(benchmark::State& state) {
    ChildrenNewVsOld(state, ChildTimes::kFirstRecord, "log_first_record_bench.");
}

void BM_ExitNewVsOld(benchmark::State& state) { ChildrenNewVsOld(state, ChildTimes::kExit, "log_exit_bench."); }

void BM_ForkedChildFirstRecordNewVsOld(benchmark::State& state) {
    ChildrenNewVsOld(state, ChildTimes::kForkedChildFirstRecord, "log_forked_child_bench.");
}

// First: their children are forked before the batches' case loads both
// libraries into this process.
BENCHMARK(BM_FirstRecordNewVsOld)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchBesideForksNewVsOld)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExitNewVsOld)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForkedChildFirstRecordNewVsOld)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordNewVsOld)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
