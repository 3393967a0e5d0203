// Logging through the exported wrapper against spdlog's asynchronous logger,
// both writing the same records with the same prefix fields to a rotating
// file, from 1 and 4 threads. One iteration logs a fixed number of records per
// thread and ends when every record is in the file, synced to disk; the lines
// of the file are counted afterwards, so a lost record fails the benchmark.
//
// Counters: items_per_second is records per second from the first call to the
// last record written; call_ns is the mean time of one call at the caller,
// call_cpu_ns the processor time the caller spent in it; load1 is the
// machine's one-minute load when the case ended. The context names the
// processor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantor::qvx::vnlog_wrapper::VantorLogWrapper;

// Records each thread logs per iteration: a sustained run, far more than
// either queue holds, and a burst that fits both queues (spdlog's holds
// 8192), whose per-call time is that of the call alone.
constexpr int kSustained = 100000;
constexpr int kBurst = 2000;
// --records_per_thread=N caps both (the smoke run uses a few).
int g_records_cap = kSustained;

int RecordsPerThread(const benchmark::State& state) {
    return std::min(static_cast<int>(state.range(1)), g_records_cap);
}
// Large enough that no file rotates away within one iteration.
constexpr uint64_t kMaxFileMiB = 1024;
constexpr uint32_t kRotateFiles = 4;
// Every record carries it; counting it counts the records.
constexpr const char* kMarker = "done in";

// A fresh directory per iteration, removed with it.
class ScratchDir {
  public:
    ScratchDir() {
        static std::atomic<int> serial{0};
        path_ = fs::temp_directory_path() /
                ("kx_log_bench_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

    // Lines holding the marker, over every file of the directory.
    int64_t CountRecords() const {
        int64_t count = 0;
        for (const auto& entry : fs::directory_iterator(path_)) {
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                if (line.find(kMarker) != std::string::npos) ++count;
            }
        }
        return count;
    }

  private:
    fs::path path_;
};

// Runs body(thread_index) on threads at once; returns the mean time per
// call at the callers, in nanoseconds, and sets released to the moment the
// threads were let go (the first call), so that starting threads is not
// counted as logging.
// The calling thread's processor time, in nanoseconds.
double ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The whole process's processor time, in nanoseconds.
double ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The mean time of one call at the callers and the processor time the
// callers spent on it, in nanoseconds.
struct CallTimes {
    double wall_ns = 0;
    double cpu_ns = 0;
    // The callers' switches off their processor a thousand records: those
    // they asked for (a wait) and those they did not (another thread took
    // the processor).
    double waits_per_k = 0;
    double preempted_per_k = 0;
    // The processor time a record of every other thread (the logging
    // library's own, which write the records out).
    double others_cpu_ns = 0;
    // Sets others_cpu_ns from the process's processor time over the run.
    void TakeOthers(double process_cpu_ns, int threads, int records) {
        const double all_records = static_cast<double>(threads) * records;
        others_cpu_ns = process_cpu_ns / all_records - cpu_ns;
    }
    void Add(const CallTimes& other) {
        others_cpu_ns += other.others_cpu_ns;
        wall_ns += other.wall_ns;
        cpu_ns += other.cpu_ns;
        waits_per_k += other.waits_per_k;
        preempted_per_k += other.preempted_per_k;
    }
};

// The calling thread's voluntary and involuntary context switches.
std::pair<long, long> ThreadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// Runs body(thread_index) on threads at once; returns the mean call times,
// and sets released to the moment the threads were let go (the first call),
// so that starting threads is not counted as logging.
template <typename Body>
CallTimes RunThreads(int threads, int records, Clock::time_point& released, Body body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<CallTimes> times(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            // Yielding, not spinning: a new thread the kernel queued behind
            // a spinning one would otherwise wait for the end of its slice.
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            const auto start = Clock::now();
            const double cpu_start = ThreadCpuNs();
            const auto switches_start = ThreadSwitches();
            body(t);
            const double cpu = ThreadCpuNs() - cpu_start;
            const auto switches = ThreadSwitches();
            times[t].waits_per_k = 1000.0 * static_cast<double>(switches.first - switches_start.first) / records;
            times[t].preempted_per_k =
                1000.0 * static_cast<double>(switches.second - switches_start.second) / records;
            const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
            times[t].wall_ns = spent.count() / records;
            times[t].cpu_ns = cpu / records;
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    released = Clock::now();
    go.store(true, std::memory_order_release);
    for (auto& thread : pool) thread.join();
    CallTimes mean;
    for (const CallTimes& one : times) {
        mean.wall_ns += one.wall_ns / threads;
        mean.cpu_ns += one.cpu_ns / threads;
        mean.waits_per_k += one.waits_per_k / threads;
        mean.preempted_per_k += one.preempted_per_k / threads;
    }
    return mean;
}

// The machine's one-minute load average, or -1.
double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

// The processor's model name, as the kernel gives it.
std::string ProcessorName() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "unknown";
}

// Writes the file's cached pages to disk.
void SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void Report(benchmark::State& state, int threads, int records, const CallTimes& total,
            int64_t iterations, int64_t lines) {
    const int64_t expected = iterations * threads * records;
    state.SetItemsProcessed(expected);
    state.counters["call_ns"] = benchmark::Counter(total.wall_ns / iterations);
    // The part of a call's time the caller's processor spent on it: the rest
    // is time the caller waited (for room, or for a processor).
    state.counters["call_cpu_ns"] = benchmark::Counter(total.cpu_ns / iterations);
    state.counters["others_cpu_ns"] = benchmark::Counter(total.others_cpu_ns / iterations);
    state.counters["waits_per_k"] = benchmark::Counter(total.waits_per_k / iterations);
    state.counters["preempted_per_k"] = benchmark::Counter(total.preempted_per_k / iterations);
    state.counters["load1"] = benchmark::Counter(LoadAverage());
    state.counters["lines_lost"] = benchmark::Counter(static_cast<double>(expected - lines));
    if (lines != expected) state.SkipWithError("records were lost");
}

void BM_VnlogWrapper(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int records = RecordsPerThread(state);
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel("BENCH", vantor::qvx::vnlog_wrapper::log_info);
    CallTimes total;
    int64_t lines = 0;
    // Only the sink under test writes.
    log->ToggleSinkEnable("console", false);
    for (auto _ : state) {
        ScratchDir dir;
        if (!log->SetFileSinkConfig(dir.File("wrapper.log"), kMaxFileMiB, kRotateFiles, nullptr,
                                    true)) {
            state.SkipWithError("the file sink could not be configured");
            break;
        }
        Clock::time_point start;
        const double process_start = ProcessCpuNs();
        CallTimes times = RunThreads(threads, records, start, [records](int t) {
            for (int i = 0; i < records; ++i) {
                VNLOG_FMT("BENCH", log_info, "frame {} of camera {} done in {} us", i, t,
                          i % 1000);
            }
        });
        log->SendFlushMarker(__FILE__, __LINE__);
        times.TakeOthers(ProcessCpuNs() - process_start, threads, records);
        total.Add(times);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        log->ToggleSinkEnable("file", false);  // closes the file
        lines += dir.CountRecords();
    }
    log->ToggleSinkEnable("console", true);
    if (state.error_occurred()) return;
    Report(state, threads, records, total, state.iterations(), lines);
}

void BM_SpdlogAsync(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int records = RecordsPerThread(state);
    CallTimes total;
    int64_t lines = 0;
    for (auto _ : state) {
        ScratchDir dir;
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            dir.File("spdlog.log"), kMaxFileMiB * 1024 * 1024, kRotateFiles);
        auto logger = std::make_shared<spdlog::async_logger>("BENCH", sink, pool,
                                                             spdlog::async_overflow_policy::block);
        // The wrapper's default prefix: level, thread, date, time with
        // milliseconds, source file and line, application, module.
        logger->set_pattern("[%L][%t][%m-%d][%H:%M:%S:%e][%s:%#][log_bench][%n] %v");
        logger->set_level(spdlog::level::info);
        Clock::time_point start;
        const double process_start = ProcessCpuNs();
        CallTimes times = RunThreads(threads, records, start, [&logger, records](int t) {
            for (int i = 0; i < records; ++i) {
                SPDLOG_LOGGER_INFO(logger, "frame {} of camera {} done in {} us", i, t, i % 1000);
            }
        });
        // The pool's threads write out everything queued before they end.
        logger.reset();
        sink.reset();
        pool.reset();
        // The wrapper's flush marker ends with its file synced to disk; the
        // same end here, so that both sides pay the one sync.
        SyncFile(dir.File("spdlog.log"));
        times.TakeOthers(ProcessCpuNs() - process_start, threads, records);
        total.Add(times);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        lines += dir.CountRecords();
    }
    Report(state, threads, records, total, state.iterations(), lines);
}

// Arguments: threads, records per thread.
void Cases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"threads", "records"});
    for (int records : {kSustained, kBurst}) {
        for (int threads : {1, 4}) bench->Args({threads, records});
    }
    bench->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_VnlogWrapper)->Apply(Cases);
BENCHMARK(BM_SpdlogAsync)->Apply(Cases);

}  // namespace

int main(int argc, char** argv) {
    g_records_cap = kx_bench::TakeIntFlag(argc, argv, "--records_per_thread=", g_records_cap);
    benchmark::AddCustomContext("processor", ProcessorName());
    return kx_bench::RunBenchmarks(argc, argv);
}
