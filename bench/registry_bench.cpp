// The tail of one call on a task beside threads that flood the task
// interface: a bystander waits again and again for a task that is done
// while 8 threads submit, wait for and release tasks of their own, or wait
// for done tasks of their own, against the same waits with nobody else
// calling. Every call checks its handle in
// the one process-wide handle registry: the registry's lock is to be held
// for the check only, never for a call's work on its task. The counters
// are the bystander's median, 99th percentile and longest call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kx_qvx.h"
#include "one_op_task.h"
#include "qvx/task/qvx_task.h"

namespace {

using kx_bench::OneOpTask;
using vantor::qvx::QVXTask;

kxQVXTaskHandle PrepareTask(OneOpTask& task) {
    task.Reset();
    kxQVXTaskHandle handle = nullptr;
    return QVXTask::StashOrSyncRun(&handle, &task, "BenchTask") == 0 ? handle : nullptr;
}

// Submit, wait, release of a fresh use; false on any failure.
bool RunOneTask(OneOpTask& task) {
    kxQVXTaskHandle handle = PrepareTask(task);
    if (handle == nullptr) return false;
    kxQVXSchedParam param{};
    int32_t rc = kxQVXSubmitTask(handle, &param);
    if (rc == 0) rc = kxQVXWaitTaskDone(handle, 0);
    const int32_t release_rc = kxQVXReleaseTask(handle);
    return rc == 0 && release_rc == 0;
}

// A task of the caller's, submitted and waited for: its handle, or null.
kxQVXTaskHandle DoneTask(OneOpTask& task) {
    kxQVXTaskHandle handle = PrepareTask(task);
    kxQVXSchedParam param{};
    if (handle == nullptr || kxQVXSubmitTask(handle, &param) != 0 || kxQVXWaitTaskDone(handle, 0) != 0) return nullptr;
    return handle;
}

// Threads that, until the object goes, run tasks of their own (whole uses:
// submit, wait, release), or only wait for a done task of their own.
class Flooders {
  public:
    Flooders(int count, bool whole_uses) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, whole_uses] {
                OneOpTask task;
                kxQVXTaskHandle done = whole_uses ? nullptr : DoneTask(task);
                if (!whole_uses && done == nullptr) failed_ = true;
                while (!stop_.load(std::memory_order_relaxed) && !failed_.load(std::memory_order_relaxed)) {
                    const bool ran = whole_uses ? RunOneTask(task) : kxQVXWaitTaskDone(done, 0) == 0;
                    if (!ran) failed_ = true;
                }
                if (done != nullptr) kxQVXReleaseTask(done);
            });
        }
    }
    ~Flooders() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    Flooders(const Flooders&) = delete;
    Flooders& operator=(const Flooders&) = delete;
    bool Failed() const { return failed_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

double Percentile(std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void BM_BystanderWaitOnADoneTask(benchmark::State& state) {
    OneOpTask done_task;
    kxQVXTaskHandle handle = DoneTask(done_task);
    if (handle == nullptr) {
        state.SkipWithError("the bystander's task did not run");
        return;
    }
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
    {
        Flooders flooders(static_cast<int>(state.range(0)), state.range(1) == 0);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const int32_t rc = kxQVXWaitTaskDone(handle, 0);
            samples.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
            if (rc != 0) {
                state.SkipWithError("the bystander's wait failed");
                break;
            }
        }
        if (flooders.Failed()) state.SkipWithError("a flooding thread's task did not run to its end");
    }
    kxQVXReleaseTask(handle);
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = Percentile(samples, 0.5);
    state.counters["p99_ns"] = Percentile(samples, 0.99);
    state.counters["max_ns"] = samples.back();
}

}  // namespace

// Alone, and beside 8 flooding threads that run whole uses (second
// argument 0) or only wait for done tasks of their own (1).
BENCHMARK(BM_BystanderWaitOnADoneTask)
    ->Args({0, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(100000)
    ->UseRealTime();

BENCHMARK_MAIN();
