// Per-second rate limits with a drop phase that ends in a notice.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantor::vnlog {

struct RateLimitEntry {
    int64_t window_start_us = 0;
    int64_t drop_start_us = 0;
    int32_t half_left = 0;
    int32_t window_left = 0;
    int32_t dropped = 0;
    int32_t rate = 0;
    int32_t period_us = 0;
    int32_t max_dropped = 0;
    std::mutex mutex;

    RateLimitEntry() = default;
    RateLimitEntry(const RateLimitEntry&) : RateLimitEntry() {}

    // Fresh state from the settings, as when a limit is armed.
    void Arm(int64_t now_us, int count, int period_ms, int max_dropped_setting);
    // Under the entry's mutex: true means drop. ended_drops is set to the
    // number dropped when a drop phase has just ended (a notice is due).
    bool Decide(int64_t now_us, int32_t& ended_drops);

  private:
    void Reset(int64_t now_us);
};

struct RateLimitSettings {
    std::atomic<bool>* enabled;
    int32_t* count;
    int32_t* period_ms;
    int32_t* max_dropped;
};

struct RateLimiter {
    RateLimitSettings settings;
    std::vector<RateLimitEntry> entries;

    // Every entry's lock, held across a fork.
    void LockForFork() {
        for (auto& entry : entries) entry.mutex.lock();
    }
    void UnlockAfterFork() {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) it->mutex.unlock();
    }
};

}  // namespace vantor::vnlog
