// kxrt4KxmCreateByFilename of a builder-made model (ELF checks,
// model-information verification, relocation of the VPU code, read-only
// protection and conversion), against reading the same file into memory, at
// three file sizes: about 4 KiB (a model that fits in a few pages, where the
// load's fixed cost shows), 1 MiB and one with a 64 MiB weight section.
//
// Every side runs in a child process of its own, forked before anything of
// the runtime ran: the read, the load, the load with the section checksums
// (KXRT4_ENABLE_CRC_CHECK, which a process reads once), a second unchecked
// load (how far two like sides differ) and, with KX_BENCH_OLD_KXRT4 set to
// the path of an older libkxrt4.so, that library's load without and with the
// checksums. Each side is measured in one state, which its label names: the
// file in the page cache (the loader drops the file's pages after reading
// it, so every side reads it back untimed first), its block newly mapped
// (the NMU block of every read and load is a fresh mapping, whose pages the
// side faults in; the counters give the faults), and each child's first run
// untimed (what a process's first load pays and later ones do not).
// BM_LoadVsRead alternates the sides in a random order from round to round;
// BM_ReadFile and BM_LoadModel time one side each (--crc_check: the checked
// loads only). BM_Crc32cPaths times every CRC-32C path this processor runs,
// in turn, in the cache; BM_CopyPaths times the copy that brings a model into
// its block on each path, with and without its CRC. Each case's label names
// the processor and the path the library chose, and the counters the
// machine's load (one-minute average) before and after.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <kx_nmu.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "checksum.hpp"
#include "child_wait.h"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_loader.h"

namespace {

constexpr uint64_t kWeightBytes = uint64_t{64} << 20;

// The model sizes, by the bytes of their weight section: the smallest model
// the builder makes (some 4 KiB of file), one of about 1 MiB, and the 64 MiB
// one that BM_ReadFile and BM_LoadModel time.
constexpr std::array<uint64_t, 3> kModelWeights = {64, (uint64_t{1} << 20) - 4096, kWeightBytes};
constexpr int kLargestModel = static_cast<int>(kModelWeights.size()) - 1;

// The model files, written once per process into a temporary directory.
class ModelFile {
  public:
    static const ModelFile& Get() {
        static ModelFile file;
        return file;
    }
    // Every size's path, or none when one could not be written.
    const std::vector<std::string>& paths() const { return paths_; }
    const std::string& path(int size) const { return paths_[static_cast<size_t>(size)]; }
    uint64_t bytes(int size) const { return bytes_[static_cast<size_t>(size)]; }
    ~ModelFile() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

  private:
    ModelFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "loader_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        for (const uint64_t weights : kModelWeights) {
            kxrt4_loader::testing::SampleOptions options;
            options.with_vpu = true;
            options.weight_bytes = weights;
            const std::string path = dir_ + "/weights_" + std::to_string(weights) + ".kxm";
            const auto image = kxrt4_loader::testing::SampleModel(options);
            if (!kxrt4_model::testing::WriteFile(path, image)) {
                paths_.clear();
                return;
            }
            paths_.push_back(path);
            bytes_.push_back(image.size());
        }
    }
    std::string dir_;
    std::vector<std::string> paths_;
    std::vector<uint64_t> bytes_;
};

// The whole file into a fresh NMU block of the size and kind the loader asks
// for (the file rounded up to pages, ten guard pages on each side, plain
// memory labelled "kxm"), so that both sides pay the same allocator and the
// same first touch of every page.
constexpr uint64_t kGuardBytes = 10 * 4096;
constexpr uint32_t kPlainGuardedFlags = 0x1 | 0x200;

struct HostCopy {
    HostCopy() = default;
    HostCopy(const HostCopy&) = delete;
    HostCopy& operator=(const HostCopy&) = delete;
    ~HostCopy() { Release(); }
    void Release() {
        if (block) kx_nmu_mem_free(block);
        block = nullptr;
    }
    void* block = nullptr;
    size_t size = 0;
};

bool ReadWhole(const std::string& path, HostCopy& out) {
    out.Release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.size = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
    const uint64_t pages = (out.size + 4095) / 4096 * 4096;
    out.block = kx_nmu_mem_alloc_with_label(pages + 2 * kGuardBytes, kPlainGuardedFlags, "kxm");
    if (out.block == nullptr) {
        ::close(fd);
        return false;
    }
    auto* at = static_cast<uint8_t*>(out.block) + kGuardBytes;
    size_t done = 0;
    while (done < out.size) {
        const ssize_t n = ::pread(fd, at + done, out.size - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(at);
    return done == out.size;
}

bool Warm(const std::string& path) {
    HostCopy ignored;
    return ReadWhole(path, ignored);
}

// The calls a load makes, from one build of the library: the one linked in,
// or an older one loaded by path with its own symbols ahead of this
// program's (both share the NMU stand-in, whose interface is unchanged).
struct LoadCalls {
    Kxrt4Status (*builder_create)(int32_t, Kxrt4ObjectHandle*) = nullptr;
    Kxrt4Status (*builder_into)(Kxrt4ObjectHandle*, Kxrt4ObjectHandle*) = nullptr;
    Kxrt4Status (*create_by_filename)(Kxrt4ObjectHandle, const char*, uint64_t, Kxrt4ObjectHandle*) = nullptr;
    Kxrt4Status (*destroy)(Kxrt4ObjectHandle*) = nullptr;
};

LoadCalls LinkedCalls() {
    return {&kxrt4InstanceBuilderCreate, &kxrt4InstanceBuilderInto, &kxrt4KxmCreateByFilename, &kxrt4KxmDestroy};
}

constexpr const char* kOldLibraryVariable = "KX_BENCH_OLD_KXRT4";

bool HasOldLibrary() {
    const char* path = std::getenv(kOldLibraryVariable);
    return path != nullptr && *path != '\0';
}

// The older library's calls; none (and why on the standard error) when it
// does not load or lacks one of them.
LoadCalls OldCalls() {
    LoadCalls c;
    if (!HasOldLibrary()) return c;
    void* library = dlopen(std::getenv(kOldLibraryVariable), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (library == nullptr) {
        std::fprintf(stderr, "%s: %s\n", kOldLibraryVariable, dlerror());
        return c;
    }
    const auto find = [library](const char* name, auto& out) {
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(library, name));
        if (out == nullptr) std::fprintf(stderr, "%s: no %s\n", kOldLibraryVariable, name);
        return out != nullptr;
    };
    const bool all = find("kxrt4InstanceBuilderCreate", c.builder_create) &&
                     find("kxrt4InstanceBuilderInto", c.builder_into) &&
                     find("kxrt4KxmCreateByFilename", c.create_by_filename) && find("kxrt4KxmDestroy", c.destroy);
    return all ? c : LoadCalls{};
}

bool MakeInstance(const LoadCalls& calls) {
    if (calls.builder_create == nullptr) return false;
    // The relocated code must see the image at one device address on every core.
    kx_nmu_test_set_uniform_device_iova(1);
    Kxrt4ObjectHandle builder{}, made{};
    return calls.builder_create('M' | '3' << 8 | 'E' << 16, &builder) == KXRT4_STATUS_OK &&
           calls.builder_into(&builder, &made) == KXRT4_STATUS_OK;
}

bool Ready(benchmark::State& state) {
    if (!ModelFile::Get().paths().empty()) return true;
    state.SkipWithError("the model files could not be written");
    return false;
}

// The processor's name as lscpu gives it, and its family and model.
std::string ProcessorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, name, family, model;
    while (std::getline(in, line)) {
        const auto value = [&line] {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? std::string() : line.substr(line.find_first_not_of(' ', colon + 1));
        };
        if (name.empty() && line.rfind("model name", 0) == 0) name = value();
        if (family.empty() && line.rfind("cpu family", 0) == 0) family = value();
        if (model.empty() && line.rfind("model\t", 0) == 0) model = value();
    }
    return name + " (family " + family + " model " + model + ")";
}

// The machine's one-minute load average.
double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

const char* PathName(kxrt4::Crc32cPath path);

// The machine a case ran on: its processor and the CRC path chosen in the
// label, the load before (taken when the case starts) and after.
class MachineNote {
  public:
    MachineNote() : before_(LoadAverage()) {}
    void Write(benchmark::State& state) const {
        state.counters["loadavg_before"] = before_;
        state.counters["loadavg_after"] = LoadAverage();
        state.SetLabel(ProcessorName() + ", chosen " + PathName(kxrt4::crc32c_chosen_path()));
    }

  private:
    double before_;
};

double Median(std::vector<double>& samples) {
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// The state every read and load side is measured in.
constexpr const char* kSideState =
    "file in page cache, block newly mapped, first run of each process untimed, each side in its own process";

// A side's time on the clock, the processor time of the thread that ran it
// (the load runs on the caller's thread; its system calls and page faults
// count there), in nanoseconds, and its minor page faults; negative: the side
// failed.
struct Timing {
    double wall_ns = -1;
    double cpu_ns = -1;
    double faults = -1;
};

double ThreadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double ThreadFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt);
}

enum Side { kRead, kLoad, kChecked, kLoadAgain, kOldLoad, kOldChecked, kSides };

struct SideKind {
    const char* name;
    bool read;   // a read of the file, not a load
    bool old;    // the older library's load
    bool check;  // with the section checksums
};

constexpr std::array<SideKind, kSides> kSideKinds = {{
    {"read", true, false, false},
    {"load", false, false, false},
    {"checked_load", false, false, true},
    {"load_again", false, false, false},
    {"old_load", false, true, false},
    {"old_checked_load", false, true, true},
}};

bool SideRuns(Side side) { return !kSideKinds[side].old || HasOldLibrary(); }

// A child process that runs one side, one timed run (from a warm file into a
// newly mapped block) per request, and answers with its timing. Every side
// runs in such a child alike, so that none is the parent, whose heap and
// pages differ, and the checksum setting is each child's own.
class SideChild {
  public:
    static SideChild& Of(Side side) {
        static std::array<SideChild, kSides> children;
        return children[side];
    }
    // Forks the child; called first in main, before the setting is read.
    bool Start(const std::vector<std::string>& paths, Side side) {
        int requests[2], answers[2];
        if (paths.empty() || ::pipe(requests) != 0) return false;
        if (::pipe(answers) != 0) {
            ::close(requests[0]);
            ::close(requests[1]);
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            // The ends of the children forked before it, so that each sees
            // its requests end when the parent closes them.
            for (int other = 0; other < kSides; ++other) Of(static_cast<Side>(other)).CloseEnds();
            Serve(paths, kSideKinds[side], requests[0], answers[1]);
            ::_exit(0);  // the parent owns the model file and its directory
        }
        ::close(requests[0]);
        ::close(answers[1]);
        if (pid_ < 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            return false;
        }
        request_ = requests[1];
        answer_ = answers[0];
        return true;
    }
    // The timing of one run, negative on failure.
    // One timed run on the model of that size.
    Timing TimedRun(int size) {
        Timing timing;
        const char command = static_cast<char>('0' + size);
        if (request_ < 0 || ::write(request_, &command, 1) != 1) return {};
        if (::read(answer_, &timing, sizeof timing) != static_cast<ssize_t>(sizeof timing)) return {};
        return timing;
    }
    SideChild() = default;
    SideChild(const SideChild&) = delete;
    SideChild& operator=(const SideChild&) = delete;
    ~SideChild() {
        if (request_ >= 0) ::close(request_);  // the child sees the end and leaves
        if (answer_ >= 0) ::close(answer_);
        if (pid_ > 0) kx_bench::WaitForChild(pid_, "loader_bench: a side's child");
    }

  private:
    void CloseEnds() {
        if (request_ >= 0) ::close(request_);
        if (answer_ >= 0) ::close(answer_);
        request_ = answer_ = -1;
        pid_ = -1;
    }
    static void Serve(const std::vector<std::string>& paths, const SideKind& kind, int requests, int answers) {
        if (kind.check) {
            setenv("KXRT4_ENABLE_CRC_CHECK", "true", 1);
        } else {
            unsetenv("KXRT4_ENABLE_CRC_CHECK");
        }
        const LoadCalls calls = kind.old ? OldCalls() : LinkedCalls();
        const bool ready = MakeInstance(calls);
        const auto run = [&](const std::string& path) {
            Timing timing;
            if (!ready || !Warm(path)) return timing;
            HostCopy bytes;
            Kxrt4ObjectHandle model{};
            const double faults = ThreadFaults(), cpu = ThreadCpuNs();
            const auto start = std::chrono::steady_clock::now();
            const bool done = kind.read ? ReadWhole(path, bytes)
                                        : calls.create_by_filename({}, path.c_str(), 0, &model) == KXRT4_STATUS_OK;
            const auto end = std::chrono::steady_clock::now();
            if (done)
                timing = {std::chrono::duration<double, std::nano>(end - start).count(), ThreadCpuNs() - cpu,
                          ThreadFaults() - faults};
            if (!kind.read && done) calls.destroy(&model);
            return timing;
        };
        // What the first run in a process pays, untimed, on the first request
        // of each size (so that no child runs beside another's timed run).
        std::vector<bool> first(paths.size(), true);
        char command = 0;
        while (::read(requests, &command, 1) == 1) {
            const auto size = static_cast<size_t>(command - '0');
            if (size >= paths.size()) break;
            if (first[size]) run(paths[size]);
            first[size] = false;
            const Timing timing = run(paths[size]);
            if (::write(answers, &timing, sizeof timing) != static_cast<ssize_t>(sizeof timing)) break;
        }
    }
    pid_t pid_ = -1;
    int request_ = -1;
    int answer_ = -1;
};

std::string SideLabel() { return std::string(kSideState) + ", " + ProcessorName(); }

// One side's runs, each timed in its child (manual time).
void BM_Side(benchmark::State& state, Side side) {
    if (!Ready(state)) return;
    const MachineNote machine;
    std::vector<double> faults;
    for (auto _ : state) {
        const Timing timing = SideChild::Of(side).TimedRun(kLargestModel);
        if (timing.wall_ns < 0) {
            state.SkipWithError(kSideKinds[side].old ? "the older library's load failed (see KX_BENCH_OLD_KXRT4)"
                                                     : "the model did not load or the file could not be read");
            return;
        }
        state.SetIterationTime(timing.wall_ns / 1e9);
        faults.push_back(timing.faults);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWeightBytes));
    machine.Write(state);
    if (!faults.empty()) state.counters["faults"] = Median(faults);
    state.SetLabel(std::string(kSideKinds[side].name) + ", " + SideLabel() + ", chosen " +
                   PathName(kxrt4::crc32c_chosen_path()));
}

// Every side in turn, in a random order from round to round; the ratios of
// the medians to the read's, the checked load's to the load's and each
// load's to the older library's are the goals' measures, and the second
// load's to the first's is how far two sides that do the same work differ.
void BM_LoadVsRead(benchmark::State& state) {
    if (!Ready(state)) return;
    const int size = static_cast<int>(state.range(0));
    const MachineNote machine;
    std::vector<Side> order;
    for (int side = 0; side < kSides; ++side)
        if (SideRuns(static_cast<Side>(side))) order.push_back(static_cast<Side>(side));
    std::mt19937 random(std::random_device{}());
    std::vector<double> samples[kSides], cpu_samples[kSides], fault_samples[kSides];
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), random);
        for (const Side side : order) {
            const Timing timing = SideChild::Of(side).TimedRun(size);
            if (timing.wall_ns < 0) {
                state.SkipWithError(kSideKinds[side].old ? "the older library's load failed (see KX_BENCH_OLD_KXRT4)"
                                                         : "the model did not load or the file could not be read");
                return;
            }
            samples[side].push_back(timing.wall_ns);
            cpu_samples[side].push_back(timing.cpu_ns);
            fault_samples[side].push_back(timing.faults);
        }
    }
    if (samples[kRead].empty()) return;
    double wall[kSides] = {}, cpu[kSides] = {};
    for (const Side side : order) {
        wall[side] = Median(samples[side]);
        cpu[side] = Median(cpu_samples[side]);
        state.counters[std::string(kSideKinds[side].name) + "_ns"] = wall[side];
        state.counters[std::string(kSideKinds[side].name) + "_faults"] = Median(fault_samples[side]);
    }
    // Each ratio on the clock and, prefixed cpu_, in processor time, which a
    // busy machine's waits for a processor do not move.
    const auto ratio = [&](const std::string& name, Side over, Side under) {
        if (!SideRuns(over) || !SideRuns(under)) return;
        state.counters[name] = wall[under] > 0 ? wall[over] / wall[under] : 0;
        state.counters["cpu_" + name] = cpu[under] > 0 ? cpu[over] / cpu[under] : 0;
    };
    ratio("ratio", kLoad, kRead);
    ratio("checked_ratio", kChecked, kRead);
    ratio("checked_vs_load", kChecked, kLoad);
    ratio("again_vs_load", kLoadAgain, kLoad);
    ratio("old_ratio", kOldLoad, kRead);
    ratio("old_checked_ratio", kOldChecked, kRead);
    ratio("old_checked_vs_load", kOldChecked, kOldLoad);
    ratio("load_vs_old", kLoad, kOldLoad);
    ratio("checked_vs_old", kChecked, kOldChecked);
    state.counters["file_bytes"] = static_cast<double>(ModelFile::Get().bytes(size));
    machine.Write(state);
    state.SetLabel(SideLabel() + ", chosen " + PathName(kxrt4::crc32c_chosen_path()) +
                   (HasOldLibrary() ? ", old library beside" : ""));
}

const char* PathName(kxrt4::Crc32cPath path) {
    switch (path) {
        case kxrt4::Crc32cPath::kTable: return "table";
        case kxrt4::Crc32cPath::kInstruction: return "sse42";
        case kxrt4::Crc32cPath::kFold256: return "fold256";
        case kxrt4::Crc32cPath::kFold512: return "fold512";
    }
    return "unknown";
}

// Every path this processor runs side by side, a batch of some 4 MiB of CRCs
// over one buffer on each, the order rotating from round to round; GB/s of
// each path's median batch, and its time against the instruction's. The
// label names the path the process chose.
void BM_Crc32cPaths(benchmark::State& state) {
    const MachineNote machine;
    const auto length = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 10));
    std::vector<kxrt4::Crc32cPath> paths;
    for (kxrt4::Crc32cPath path : {kxrt4::Crc32cPath::kTable, kxrt4::Crc32cPath::kInstruction,
                                   kxrt4::Crc32cPath::kFold256, kxrt4::Crc32cPath::kFold512})
        if (kxrt4::crc32c_path_runs(path)) paths.push_back(path);
    const size_t batch = std::max<size_t>(1, (size_t{4} << 20) / length);
    std::vector<std::vector<double>> samples(paths.size());
    size_t round = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < paths.size(); ++k) {
            const size_t side = (round + k) % paths.size();
            uint32_t crc = 0;
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < batch; ++i) kxrt4::crc32c_path_update(paths[side], &crc, data.data(), data.size());
            benchmark::DoNotOptimize(crc);
            samples[side].push_back(
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
        }
        round = (round + 1) % paths.size();
    }
    if (samples[0].empty()) return;
    const double bytes = static_cast<double>(batch * length);
    std::vector<double> medians;
    double instruction_ns = 0;
    for (size_t side = 0; side < paths.size(); ++side) {
        medians.push_back(Median(samples[side]));
        state.counters[std::string(PathName(paths[side])) + "_GBps"] = medians[side] > 0 ? bytes / medians[side] : 0;
        if (paths[side] == kxrt4::Crc32cPath::kInstruction) instruction_ns = medians[side];
    }
    for (size_t side = 0; side < paths.size(); ++side) {
        if (instruction_ns > 0 && paths[side] != kxrt4::Crc32cPath::kInstruction)
            state.counters[std::string(PathName(paths[side])) + "_vs_sse42"] = medians[side] / instruction_ns;
    }
    machine.Write(state);
}

// The copy that brings a model of 64 MiB into its block, on one path: from a
// piece of 128 KiB in the cache (where the file's read leaves it) into memory
// just mapped (the block's pages come in as the copy first writes them), in
// blocks of 64 KiB, with the CRC of each block taken in the copy, or the same
// copy without it; the two sides alternated, medians of the rounds. A checked
// load and an unchecked one differ by this copy alone (and the joining of the
// blocks' CRCs), so its ratio is the check's cost on a processor that the path
// is chosen on.
void BM_CopyPaths(benchmark::State& state) {
    const MachineNote machine;
    const auto path = static_cast<kxrt4::Crc32cPath>(state.range(0));
    if (!kxrt4::crc32c_path_runs(path)) {
        for (auto _ : state) {
        }
        state.SetLabel(std::string(PathName(path)) + " does not run on " + ProcessorName());
        return;
    }
    constexpr size_t kPiece = size_t{128} << 10, kBlock = size_t{64} << 10, kBytes = kWeightBytes;
    std::vector<uint8_t> piece(kPiece);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 31 + (i >> 10));
    std::vector<double> samples[2];
    int round = 0;
    uint32_t crcs = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int side = (round + k) % 2;  // 0: the copy alone, 1: with the CRC
            void* block = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) {
                state.SkipWithError("no memory for the block");
                return;
            }
            auto* at = static_cast<uint8_t*>(block);
            const auto start = std::chrono::steady_clock::now();
            for (size_t done = 0; done < kBytes; done += kPiece) {
                for (size_t b = 0; b < kPiece; b += kBlock) {
                    if (side == 0) {
                        kxrt4::crc32c_path_copy_bytes(path, at + done + b, piece.data() + b, kBlock);
                    } else {
                        crcs += kxrt4::crc32c_path_copy(path, at + done + b, piece.data() + b, kBlock);
                    }
                }
            }
            samples[side].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ::munmap(block, kBytes);
        }
        round ^= 1;
    }
    benchmark::DoNotOptimize(crcs);
    if (samples[0].empty()) return;
    const double plain = Median(samples[0]), checked = Median(samples[1]);
    state.counters["copy_ms"] = plain;
    state.counters["copy_with_crc_ms"] = checked;
    state.counters["with_crc_vs_copy"] = plain > 0 ? checked / plain : 0;
    machine.Write(state);
    state.SetLabel(std::string(PathName(path)) + ", " + ProcessorName());
}

BENCHMARK(BM_Crc32cPaths)->Arg(64)->Arg(512)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPaths)
    ->ArgName("path")
    ->Arg(static_cast<int>(kxrt4::Crc32cPath::kTable))
    ->Arg(static_cast<int>(kxrt4::Crc32cPath::kInstruction))
    ->Arg(static_cast<int>(kxrt4::Crc32cPath::kFold256))
    ->Arg(static_cast<int>(kxrt4::Crc32cPath::kFold512))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bool checked_only = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--crc_check") == 0) {
            checked_only = true;
            continue;
        }
        args.push_back(argv[i]);
    }
    // Forked before anything of the runtime runs in this process.
    for (int side = 0; side < kSides; ++side)
        if (SideRuns(static_cast<Side>(side))) SideChild::Of(static_cast<Side>(side)).Start(ModelFile::Get().paths(), static_cast<Side>(side));
    benchmark::RegisterBenchmark("BM_ReadFile", BM_Side, kRead)->UseManualTime()->Unit(benchmark::kMillisecond);
    const struct {
        const char* name;
        Side side;
    } loads[] = {{"BM_LoadModel/unchecked", kLoad},
                 {"BM_LoadModel/checked", kChecked},
                 {"BM_LoadModel/old/unchecked", kOldLoad},
                 {"BM_LoadModel/old/checked", kOldChecked}};
    for (const auto& load : loads) {
        if (SideRuns(load.side) && (!checked_only || kSideKinds[load.side].check))
            benchmark::RegisterBenchmark(load.name, BM_Side, load.side)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_LoadVsRead", BM_LoadVsRead)
        ->ArgName("size")
        ->DenseRange(0, kLargestModel)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
