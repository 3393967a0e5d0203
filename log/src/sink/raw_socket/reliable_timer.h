// A function called periodically on a thread of its own until stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vantor::vnlog {

class ReliableTimer {
  public:
    ReliableTimer(int interval_ms, std::function<void()> callback);
    ~ReliableTimer();
    ReliableTimer(const ReliableTimer&) = delete;
    ReliableTimer& operator=(const ReliableTimer&) = delete;

    void start();
    // Returns when the callback is not running and will not run again; not
    // to be called from the callback.
    void stop();
    void ChangeInterval(int interval_ms) { interval_ms_.store(interval_ms); }
    // Periods that have run out since construction, callback or not.
    uint64_t Periods() const { return periods_.load(); }

  private:
    void Loop();

    std::atomic<int32_t> interval_ms_;
    std::function<void()> callback_;
    std::atomic<uint64_t> periods_{0};
    std::atomic<int32_t> state_{0};  // 0 never started, 1 running, 2 stopped
    std::condition_variable cond_;
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace vantor::vnlog
