/*
 * Runs a monitor's sampling threads and passes their per-core loads to readers through atomic
 * words. Start launches one thread per sampling task, Stop raises a flag that StatusMonitor::Run
 * polls, and Join waits for the threads to return. Run repeats SampleOnce, which counts the
 * samples that found a core busy and publishes a percentage when a window ends. SetCoreNum has to
 * come before sampling and reading, since it replaces the array both sides use.
 */
#include "monitor_base.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "watch_task_runner.h"

namespace vantor::qvx {

namespace {

uint32_t FloatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

void SleepMs(uint32_t ms) {
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

MonitorBase::MonitorBase(const MonitorConfig& config,
                         std::shared_ptr<monitor::WatchTaskRunner> runner_in)
    : runner(std::move(runner_in)), config_(config) {}

MonitorBase::~MonitorBase() { Join(); }

void MonitorBase::Start() {
    // Does nothing for a monitor that is running or was not made ready. After a Stop, Join must
    // come before the next Start, because assigning to a std::thread that is still joinable ends
    // the process.
    if (!stopped.load() || !ready.load()) return;
    threads.resize(sampling_tasks.size());
    // Cleared before the first thread exists: Run tests the flag on entry and would return at once
    // if it were still set.
    stopped.store(false);
    const std::string thread_name = config_.name + "_loading";
    for (size_t i = 0; i < sampling_tasks.size(); ++i) {
        threads[i] = std::thread(sampling_tasks[i]);
        // Names longer than the platform allows leave the thread unnamed.
        pthread_setname_np(threads[i].native_handle(), thread_name.c_str());
    }
}

// Returns without waiting; a thread asleep between samples sees the flag after its sleep.
void MonitorBase::Stop() { stopped.store(true); }

// Does not raise the stop flag, so without an earlier Stop it blocks for as long as the tasks run.
// Clearing the list makes a second call harmless.
void MonitorBase::Join() {
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
    threads.clear();
}

std::vector<float> MonitorBase::Loading() const {
    std::vector<float> values(loading_size);
    for (size_t i = 0; i < loading_size; ++i)
        values[i] = BitsFloat(loading[i].load(std::memory_order_relaxed));
    return values;
}

void MonitorBase::SetCoreNum(uint32_t n) {
    core_num = n;
    loading = std::make_unique<std::atomic<uint32_t>[]>(n);
    loading_size = n;
    for (uint32_t i = 0; i < n; ++i) loading[i].store(FloatBits(0.0f));
}

void MonitorBase::SetLoading(uint32_t core, float value) {
    if (core >= loading_size) {
        std::fprintf(stderr, "core id %u over the loading num %lu\n", core,
                     static_cast<unsigned long>(loading_size));
        return;
    }
    loading[core].store(FloatBits(value), std::memory_order_relaxed);
}

void MonitorBase::SetSamplingTasks(std::vector<std::function<void()>> tasks) {
    sampling_tasks = std::move(tasks);
}

void MonitorBase::AddSamplingTask(std::function<void()> task) {
    sampling_tasks.push_back(std::move(task));
}

void MonitorBase::AddWatchTask(int fd, std::function<void(int)> handler) {
    if (runner) runner->AddTask(fd, std::move(handler));
}

void MonitorBase::RemoveWatchTask(int fd) {
    if (runner) runner->RemoveTask(fd);
}

StatusMonitor::StatusMonitor(const MonitorConfig& config,
                             std::shared_ptr<monitor::WatchTaskRunner> runner_in)
    : MonitorBase(config, std::move(runner_in)) {
    // Whole milliseconds: 500 samples per second give 2 ms, and 300 give 3 ms. A period of 0 makes
    // Run sample without sleeping.
    sample_period_ms = config.sample_freq == 0 ? 0 : 1000 / config.sample_freq;
    // With a 1000 ms window and a 2 ms period this is 500 samples.
    samples_per_update = sample_period_ms == 0 ? 0 : config.sample_time / sample_period_ms;
    window_time = std::chrono::milliseconds(config.sample_time);
}

void StatusMonitor::InitStatus() {
    busy_counts.assign(core_num, 0);
    sample_count = 0;
    window_start = Now();
}

void StatusMonitor::SampleOnce() {
    ++sample_count;
    const auto now = Now();
    const bool publish = sample_count >= samples_per_update || now - window_start >= window_time;
    for (uint32_t i = 0; i < core_num; ++i) {
        if (IsCoreBusy(i)) ++busy_counts[i];
        if (publish) {
            // 125 busy samples out of 500 publish 25.0. The count was raised on entry, so the
            // divisor is at least 1.
            SetLoading(i, static_cast<float>(busy_counts[i]) / static_cast<float>(sample_count) *
                              100.0f);
            busy_counts[i] = 0;
        }
    }
    if (publish) {
        sample_count = 0;
        window_start = now;
    }
}

void StatusMonitor::Run() {
    InitStatus();
    const uint32_t period = GetSamplePeriod();
    while (!stopped.load()) {
        SampleOnce();
        if (period != 0) SleepMs(period);
    }
}

}  // namespace vantor::qvx
