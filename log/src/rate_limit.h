// Per-second rate limits with a drop phase that ends in a notice.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // One of its limiter's locks, shared with other entries.
    std::mutex* mutex = nullptr;

    // Fresh state from the settings, as when a limit is armed.
    void Arm(int64_t now_us, int count, int period_ms, int max_dropped_setting);
    // Under the entry's lock: true means drop. ended_drops is set to the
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
    // The entries share this many locks at most, each held for a few
    // counter updates: few enough for a fork to take them all.
    static constexpr size_t kMaxLocks = 16;

    RateLimitSettings settings;
    std::vector<RateLimitEntry> entries;
    std::unique_ptr<std::mutex[]> locks;
    size_t lock_count = 0;

    void Resize(size_t count) {
        lock_count = std::min(std::max<size_t>(count, 1), kMaxLocks);
        locks = std::make_unique<std::mutex[]>(lock_count);
        entries.resize(count);
        for (size_t i = 0; i < count; ++i) entries[i].mutex = &locks[i % lock_count];
    }
    // The entries take other's locks (the one at index, modulo its count)
    // and this limiter has none of its own.
    void UseLocksOf(RateLimiter& other, size_t index) {
        locks.reset();
        lock_count = 0;
        for (auto& entry : entries) entry.mutex = &other.locks[index % other.lock_count];
    }
    // Every lock, held across a fork.
    void LockForFork() {
        for (size_t i = 0; i < lock_count; ++i) locks[i].lock();  // exit wait: kForkLocks
    }
    void UnlockAfterFork() {
        for (size_t i = lock_count; i > 0; --i) locks[i - 1].unlock();
    }
};

}  // namespace vantor::vnlog
