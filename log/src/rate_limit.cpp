/*
 * Lets a set number of records through per second, counted over a window that slides by half
 * seconds, and once that is spent drops records until the period is over or max_dropped is
 * reached.
 */
#include "rate_limit.h"

namespace vantor::vnlog {

namespace {
int32_t MaxDroppedOf(int max_dropped) {
    return max_dropped > 0 ? max_dropped : 1073741824;
}
}  // namespace

void RateLimitEntry::Arm(int64_t now_us, int count, int period_ms, int max_dropped_setting) {
    std::lock_guard<std::mutex> lock(*mutex);  // exit wait: kFewStores
    window_start_us = now_us;
    half_left = count;
    window_left = count;
    dropped = 0;
    rate = count;
    period_us = period_ms * 1000;
    max_dropped = MaxDroppedOf(max_dropped_setting);
}

void RateLimitEntry::Reset(int64_t now_us) {
    window_start_us = now_us;
    half_left = rate - 1;
    window_left = rate;
    dropped = 0;
}

bool RateLimitEntry::Decide(int64_t now_us, int32_t& ended_drops) {
    ended_drops = 0;
    std::lock_guard<std::mutex> lock(*mutex);  // exit wait: kFewStores
    if (dropped > 0) {
        if (now_us - drop_start_us < period_us && dropped < max_dropped) {
            ++dropped;
            return true;
        }
        // The record that ends the phase passes and brings the count for the notice.
        ended_drops = dropped;
        Reset(now_us);
        return false;
    }
    --half_left;
    --window_left;
    if (half_left < 0 || window_left < 0) {
        drop_start_us = now_us;
        dropped = 1;
        return true;
    }
    int64_t elapsed = now_us - window_start_us;
    if (elapsed < 500000) return false;
    if (elapsed < 1000000) {
        // With rate 10 and 4 records counted, window_left becomes 6 and half_left 10, so the
        // earlier half still counts.
        window_start_us += 500000;
        window_left = half_left;
        half_left = rate;
        return false;
    }
    Reset(now_us);
    return false;
}

}  // namespace vantor::vnlog
