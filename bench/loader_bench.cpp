// kxrt4KxmCreateByFilename of a builder-made model with a 64 MiB weight
// section (ELF checks, model-information verification, relocation of the VPU
// code, read-only protection and conversion), against reading the same file
// into memory. The file is warm for both sides: the loader drops the file's
// pages after reading it, so each pair starts by reading it back untimed.
// --crc_check turns on the section checksum check (KXRT4_ENABLE_CRC_CHECK),
// which the process reads once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <kx_nmu.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kxm4_builder.h"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_loader.h"

namespace {

constexpr uint64_t kWeightBytes = uint64_t{64} << 20;

// The model file, written once per process into a temporary directory.
class ModelFile {
  public:
    static const ModelFile& Get() {
        static ModelFile file;
        return file;
    }
    const std::string& path() const { return path_; }
    ~ModelFile() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

  private:
    ModelFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "loader_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        kxrt4_loader::testing::SampleOptions options;
        options.with_vpu = true;
        options.weight_bytes = kWeightBytes;
        path_ = dir_ + "/weights.kxm";
        if (!kxrt4_model::testing::WriteFile(path_, kxrt4_loader::testing::SampleModel(options))) path_.clear();
    }
    std::string dir_;
    std::string path_;
};

// The whole file into fresh host memory (not zeroed first), as a host would
// read a model it keeps.
struct HostCopy {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

bool ReadWhole(const std::string& path, HostCopy& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.size = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
    out.bytes.reset(new uint8_t[out.size]);
    size_t done = 0;
    while (done < out.size) {
        const ssize_t n = ::pread(fd, out.bytes.get() + done, out.size - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(out.bytes.get());
    return done == out.size;
}

bool Warm(const std::string& path) {
    HostCopy ignored;
    return ReadWhole(path, ignored);
}

bool Ready(benchmark::State& state) {
    if (ModelFile::Get().path().empty()) {
        state.SkipWithError("the model file could not be written");
        return false;
    }
    static const bool instance = [] {
        // The relocated code must see the image at one device address on every core.
        kx_nmu_test_set_uniform_device_iova(1);
        Kxrt4ObjectHandle builder{}, made{};
        return kxrt4InstanceBuilderCreate('M' | '3' << 8 | 'E' << 16, &builder) == KXRT4_STATUS_OK &&
               kxrt4InstanceBuilderInto(&builder, &made) == KXRT4_STATUS_OK;
    }();
    if (!instance) state.SkipWithError("no runtime instance");
    return instance;
}

bool LoadOnce(const std::string& path, Kxrt4ObjectHandle& model) {
    return kxrt4KxmCreateByFilename({}, path.c_str(), 0, &model) == KXRT4_STATUS_OK;
}

void BM_LoadModel(benchmark::State& state) {
    if (!Ready(state)) return;
    const std::string& path = ModelFile::Get().path();
    for (auto _ : state) {
        state.PauseTiming();
        Warm(path);
        state.ResumeTiming();
        Kxrt4ObjectHandle model{};
        if (!LoadOnce(path, model)) {
            state.SkipWithError("the model did not load");
            break;
        }
        state.PauseTiming();
        kxrt4KxmDestroy(&model);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWeightBytes));
}

void BM_ReadFile(benchmark::State& state) {
    if (!Ready(state)) return;
    const std::string& path = ModelFile::Get().path();
    HostCopy bytes;
    for (auto _ : state) {
        if (!ReadWhole(path, bytes)) {
            state.SkipWithError("the file could not be read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWeightBytes));
}

double Median(std::vector<double>& samples) {
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// Both sides in turn, the order flipping from pair to pair, each timed from a
// warm file (the load leaves the file cold, so the file is read back untimed
// before each side); the ratio of the medians is the goal's measure.
void BM_LoadVsRead(benchmark::State& state) {
    if (!Ready(state)) return;
    const std::string& path = ModelFile::Get().path();
    using Clock = std::chrono::steady_clock;
    std::vector<double> load_ns, read_ns;
    bool load_first = false;
    for (auto _ : state) {
        Kxrt4ObjectHandle model{};
        HostCopy bytes;
        bool ok = true;
        auto timed = [&](bool load) {
            Warm(path);
            const auto start = Clock::now();
            ok = ok && (load ? LoadOnce(path, model) : ReadWhole(path, bytes));
            (load ? load_ns : read_ns).push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        };
        load_first = !load_first;
        timed(load_first);
        timed(!load_first);
        kxrt4KxmDestroy(&model);
        if (!ok) {
            state.SkipWithError("the model did not load or the file could not be read");
            break;
        }
    }
    if (load_ns.empty()) return;
    const double load = Median(load_ns), read = Median(read_ns);
    state.counters["load_ns"] = load;
    state.counters["read_ns"] = read;
    state.counters["ratio"] = read > 0 ? load / read : 0;
}

BENCHMARK(BM_ReadFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModel)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVsRead)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--crc_check") == 0) {
            setenv("KXRT4_ENABLE_CRC_CHECK", "true", 1);
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
