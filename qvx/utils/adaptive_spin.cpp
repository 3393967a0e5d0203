#include "qvx/utils/adaptive_spin.h"

#include <algorithm>

namespace vantor::qvx {

void AdaptiveSpin::Adapt(int64_t waited_ns, bool parked) {
    const int64_t budget = budget_ns_.load(std::memory_order_relaxed);
    int64_t wanted;
    if (!parked) {
        // Twice the wait just seen leaves room for the next one to come later.
        wanted = std::min(kMaxSpinNs, std::max(budget, 2 * waited_ns));
    } else if (waited_ns <= kMaxSpinNs) {
        // A longer look would have caught it.
        wanted = std::clamp(2 * waited_ns, kMinSpinNs, kMaxSpinNs);
    } else {
        // Work came late or not at all: look less, soon not at all, so
        // that an idle thread wastes nothing.
        wanted = budget / 2;
        if (wanted < kMinSpinNs) wanted = 0;
    }
    if (wanted != budget) budget_ns_.store(wanted, std::memory_order_relaxed);
}

void AdaptiveSpin::LostProcessor(int64_t now_ns) {
    if (lost_looks_.fetch_add(1, std::memory_order_relaxed) + 1 < kLostLooksForQuiet) return;
    lost_looks_.store(0, std::memory_order_relaxed);
    quiet_until_ns_.store(now_ns + kQuietNs, std::memory_order_relaxed);
}

}  // namespace vantor::qvx
