// kxQVXSubmitTask -> kxQVXWaitTaskDone -> kxQVXReleaseTask of a task with one
// empty CPU op, run inline (no CPU thread: the op runs inside the submit)
// and through one CPU worker thread, against a bare mutex-and-condition-
// variable hand-off of an empty job to one worker thread. The hand-offs run
// on the idle machine and beside a load of busy threads on half the
// processors.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "busy_load.h"
#include "kx_qvx.h"
#include "one_op_task.h"
#include "paired_samples.h"
#include "qvx/schedule/cpu_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"

namespace {

using vantor::qvx::CpuBackendSchedule;
using vantor::qvx::QVXTask;
using vantor::qvx::TaskSchedule;

using kx_bench::OneOpTask;

// Puts a CPU schedule with that many threads in place for one benchmark and
// restores the one there before.
class CpuThreads {
  public:
    explicit CpuThreads(uint32_t threads) {
        auto& schedules = TaskSchedule::GetIns()->backend_schedules_;
        saved_ = schedules[vantor::qvx::CPU];
        schedules[vantor::qvx::CPU] = std::make_shared<CpuBackendSchedule>(threads);
    }
    ~CpuThreads() { TaskSchedule::GetIns()->backend_schedules_[vantor::qvx::CPU] = saved_; }
    CpuThreads(const CpuThreads&) = delete;
    CpuThreads& operator=(const CpuThreads&) = delete;

  private:
    std::shared_ptr<vantor::qvx::BaseBackendSchedule> saved_;
};

// Hands out the task afresh, as an operation function does from its pool.
kxQVXTaskHandle PrepareTask(OneOpTask& task) {
    task.Reset();
    kxQVXTaskHandle handle = nullptr;
    return QVXTask::StashOrSyncRun(&handle, &task, "BenchTask") == 0 ? handle : nullptr;
}

// Submit, wait, release; false on any failure.
bool RunTask(kxQVXTaskHandle handle) {
    static kxQVXSchedParam param{};
    if (handle == nullptr) return false;
    int32_t rc = kxQVXSubmitTask(handle, &param);
    if (rc == 0) rc = kxQVXWaitTaskDone(handle, 0);
    const int32_t release_rc = kxQVXReleaseTask(handle);
    return rc == 0 && release_rc == 0;
}

bool RunOneTask(OneOpTask& task) { return RunTask(PrepareTask(task)); }

// The baseline: one worker thread takes a job under a mutex, runs it and
// signals its end through a condition variable.
class BareHandOff {
  public:
    BareHandOff() : worker_([this] { Work(); }) {}
    ~BareHandOff() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        job_ready_.notify_one();
        worker_.join();
    }
    BareHandOff(const BareHandOff&) = delete;
    BareHandOff& operator=(const BareHandOff&) = delete;

    void RunOne() {
        std::unique_lock lock(mutex_);
        done_ = false;
        job_ = [] { benchmark::ClobberMemory(); };
        job_ready_.notify_one();
        job_done_.wait(lock, [this] { return done_; });
    }

  private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            job_ready_.wait(lock, [this] { return job_ != nullptr || stop_; });
            if (stop_) return;
            auto run = job_;
            job_ = nullptr;
            lock.unlock();
            run();
            lock.lock();
            done_ = true;
            job_done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable job_ready_, job_done_;
    void (*job_)() = nullptr;
    bool done_ = false;
    bool stop_ = false;
    std::thread worker_;
};

void BM_QvxTaskInline(benchmark::State& state) {
    CpuThreads cpu(0);
    OneOpTask task;
    for (auto _ : state) {
        if (!RunOneTask(task)) {
            state.SkipWithError("task did not run to its end");
            break;
        }
    }
}

void BM_QvxTaskOneWorker(benchmark::State& state) {
    CpuThreads cpu(1);
    kx_bench::BusyLoad load(state.range(0));
    OneOpTask task;
    for (auto _ : state) {
        if (!RunOneTask(task)) {
            state.SkipWithError("task did not run to its end");
            break;
        }
    }
}

void BM_BareHandOff(benchmark::State& state) {
    BareHandOff hand_off;
    kx_bench::BusyLoad load(state.range(0));
    for (auto _ : state) hand_off.RunOne();
}

// Both sides call by call in turn, so that the load of a shared machine
// weighs on both alike; the ratio of the medians is the goal's measure.
void BM_OneWorkerVsBareHandOff(benchmark::State& state) {
    CpuThreads cpu(1);
    OneOpTask task;
    BareHandOff hand_off;
    kx_bench::BusyLoad load(state.range(0));
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        // Only submit, wait and release are timed.
        const kxQVXTaskHandle handle = PrepareTask(task);
        if (!samples.RunPair([&] { return RunTask(handle); },
                             [&] {
                                 hand_off.RunOne();
                                 return true;
                             })) {
            state.SkipWithError("task did not run to its end");
            break;
        }
    }
    samples.Report(state, "qvx", "bare");
}

BENCHMARK(BM_QvxTaskInline)->UseRealTime();
BENCHMARK(BM_BareHandOff)->Apply(kx_bench::BusyLoad::Cases)->UseRealTime();
BENCHMARK(BM_QvxTaskOneWorker)->Apply(kx_bench::BusyLoad::Cases)->UseRealTime();
BENCHMARK(BM_OneWorkerVsBareHandOff)->Apply(kx_bench::BusyLoad::Cases)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
