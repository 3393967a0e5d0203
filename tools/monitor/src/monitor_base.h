// The base of every unit monitor: its sampling threads, per-core loads and
// start/stop; StatusMonitor adds the busy-sample load measurement.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "monitor_config.h"

namespace vantor::qvx {

class MonitorBase {
public:
    MonitorBase(const MonitorConfig& config, std::shared_ptr<monitor::WatchTaskRunner> runner);
    virtual ~MonitorBase();
    MonitorBase(const MonitorBase&) = delete;
    MonitorBase& operator=(const MonitorBase&) = delete;

    virtual void Start();
    virtual void Stop();
    virtual uint32_t GetSamplePeriod() const { return 0; }

    void Join();
    const std::string& Name() const { return config_.name; }
    bool Ready() const { return ready.load(std::memory_order_acquire); }
    bool Stopped() const { return stopped.load(std::memory_order_acquire); }
    // Each value read atomically.
    std::vector<float> Loading() const;
    size_t ThreadCount() const { return threads.size(); }

protected:
    void SetCoreNum(uint32_t n);
    void SetLoading(uint32_t core, float value);
    void SetSamplingTasks(std::vector<std::function<void()>> tasks);
    void AddSamplingTask(std::function<void()> task);
    void AddWatchTask(int fd, std::function<void(int)> handler);
    void RemoveWatchTask(int fd);
    const MonitorConfig& Config() const { return config_; }
    uint32_t CoreNum() const { return core_num; }

    std::shared_ptr<monitor::WatchTaskRunner> runner;
    std::vector<std::function<void()>> sampling_tasks;
    std::vector<std::thread> threads;
    // Float bits, so that each value is one atomic word.
    std::unique_ptr<std::atomic<uint32_t>[]> loading;
    size_t loading_size = 0;
    MonitorConfig config_;
    uint32_t core_num = 0;
    std::atomic<bool> ready{false};
    std::atomic<bool> stopped{true};
};

class StatusMonitor : public MonitorBase {
public:
    StatusMonitor(const MonitorConfig& config, std::shared_ptr<monitor::WatchTaskRunner> runner);

    uint32_t GetSamplePeriod() const override { return sample_period_ms; }
    virtual void InitStatus();
    virtual void SampleOnce();
    virtual bool IsCoreBusy(uint32_t core) = 0;
    virtual void Run();

protected:
    // The clock a window's time is read from (a test gives its own).
    virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }

    uint32_t sample_period_ms = 0;
    uint32_t samples_per_update = 0;
    uint32_t sample_count = 0;
    // A window ends with its count of samples or with its time, whichever
    // comes first: on a loaded machine the sleeps between samples run late,
    // and a window counted in samples alone would outlast its delay.
    std::chrono::milliseconds window_time{0};
    std::chrono::steady_clock::time_point window_start{};
    std::vector<uint32_t> busy_counts;
};

// Sleeps `ms` milliseconds, going on after interruptions.
void SleepMs(uint32_t ms);

}  // namespace vantor::qvx
