// The start of a library's thread (kx_threads::StartThread: the asynchronous
// signals blocked around it, the thread naming itself first) against a
// plain std::thread, and against the start that waited for the new thread
// to name itself, as it did before: batches of starts, then their joins,
// the sides alternated batch by batch in one program.
#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "bench_main.h"
#include "kx_threads/thread_start.h"
#include "paired_samples.h"

namespace {

using kx_threads::ThreadRow;

// The start as it was: it returned once the new thread had named itself.
int StartWaitingForTheName(std::thread& thread) {
    kx_threads::AsynchronousSignalsBlocked blocked;
    int named = 0;
    try {
        thread = std::thread([cut = kx_threads::ThreadNameText(kx_threads::ThreadName(ThreadRow::kCpuWorker)),
                              named = &named] {
            kx_threads::NameCallingThread(cut);
            __atomic_store_n(named, 1, __ATOMIC_RELEASE);
            ::syscall(SYS_futex, named, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        });
    } catch (const std::system_error&) {
        return EAGAIN;
    }
    while (__atomic_load_n(&named, __ATOMIC_ACQUIRE) == 0)
        ::syscall(SYS_futex, &named, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    return 0;
}

// Starts threads.size() threads with start, then joins them; false when
// one did not start.
template <typename Start>
bool StartThenJoin(std::vector<std::thread>& threads, Start&& start) {
    bool all = true;
    for (std::thread& thread : threads) all = start(thread) && all;
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
    return all;
}

bool LibraryStart(std::thread& thread) {
    return kx_threads::StartThread(ThreadRow::kCpuWorker, thread, [] {}) == 0;
}

bool PlainStart(std::thread& thread) {
    try {
        thread = std::thread([] {});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool WaitingStart(std::thread& thread) { return StartWaitingForTheName(thread) == 0; }

// Batches of range(0) starts and joins, the library's and baseline's in turn.
template <typename Baseline>
void Compare(benchmark::State& state, Baseline&& baseline, const char* baseline_name) {
    std::vector<std::thread> threads(static_cast<size_t>(state.range(0)));
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        if (!samples.RunPair([&] { return StartThenJoin(threads, LibraryStart); },
                             [&] { return StartThenJoin(threads, baseline); })) {
            state.SkipWithError("a thread did not start");
            return;
        }
    }
    // <side>_ns: the median batch; <side>_start_ns: a start and its join.
    samples.Report(state, "library", baseline_name);
    const double per = static_cast<double>(state.range(0));
    state.counters["library_start_ns"] = state.counters["library_ns"] / per;
    state.counters[std::string(baseline_name) + "_start_ns"] = state.counters[std::string(baseline_name) + "_ns"] / per;
}

void BM_StartVsPlainThread(benchmark::State& state) { Compare(state, PlainStart, "plain"); }
void BM_StartVsWaitingForTheName(benchmark::State& state) { Compare(state, WaitingStart, "waiting"); }

BENCHMARK(BM_StartVsPlainThread)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartVsWaitingForTheName)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return kx_bench::RunBenchmarks(argc, argv); }
