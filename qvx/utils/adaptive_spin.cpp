#include "qvx/utils/adaptive_spin.h"

#include <sched.h>

#include <algorithm>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

struct CallerPolicy {
    bool real_time = false;
    // 0: not asked yet.
    int64_t asked_ns = 0;
};

thread_local CallerPolicy caller_policy;
thread_local uint64_t looks_of_this_thread = 0;
thread_local unsigned waits_not_looked_at = 0;

bool RealTimePolicy(int policy) {
#ifdef SCHED_RESET_ON_FORK
    policy &= ~SCHED_RESET_ON_FORK;
#endif
    if (policy == SCHED_FIFO || policy == SCHED_RR) return true;
#ifdef SCHED_DEADLINE
    if (policy == SCHED_DEADLINE) return true;
#endif
    return false;
}

}  // namespace

bool AdaptiveSpin::RealTimeCaller(int64_t now_ns) {
    CallerPolicy& known = caller_policy;
    if (known.asked_ns == 0 || now_ns - known.asked_ns >= kPolicyRecheckNs || now_ns < known.asked_ns) {
        // A failed question leaves the thread ordinary: it then only looks.
        known.real_time = RealTimePolicy(sched_getscheduler(0));
        known.asked_ns = now_ns == 0 ? 1 : now_ns;
    }
    return known.real_time;
}

uint64_t AdaptiveSpin::LooksOfThisThread() { return looks_of_this_thread; }

bool AdaptiveSpin::ShouldLook() const {
    const bool real_time = caller_policy.asked_ns != 0 && caller_policy.real_time;
    if (!real_time && budget_ns_.load(std::memory_order_relaxed) > 0) return true;
    return ++waits_not_looked_at % kWaitsPerRecheck == 0;
}

void AdaptiveSpin::CountLook() { ++looks_of_this_thread; }

void AdaptiveSpin::Adapt(int64_t waited_ns, bool parked) {
    if (caller_policy.asked_ns != 0 && caller_policy.real_time) return;
    const int64_t budget = budget_ns_.load(std::memory_order_relaxed);
    int64_t wanted;
    if (!parked) {
        // Twice the wait just seen leaves room for the next one to come later.
        wanted = std::min(max_spin_ns_, std::max(budget, 2 * waited_ns));
    } else if (waited_ns <= max_spin_ns_) {
        // A longer look would have caught it.
        wanted = std::clamp(2 * waited_ns, std::min(kMinSpinNs, max_spin_ns_), max_spin_ns_);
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

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
