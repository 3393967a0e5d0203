// A short, bounded spin before a thread parks.
//
// Waking a thread whose processor has gone idle is the dearest part of a
// hand-off between threads, on a virtual machine above all: tens of
// microseconds, against well under one for a waiter that is still looking.
// A waiter that looks for a while before it parks catches the hand-offs
// that come soon. How long it looks adapts to how soon its waits ended
// lately and never exceeds its bound (kMaxSpinNs at most): a thread that
// gets no more work parks after one short look and then costs no processor
// time at all.
//
// A thread under a real-time policy never looks: no ordinary thread
// preempts it, and its sched_yield offers the processor only to real-time
// threads of its own priority, so its look would keep the very thread it
// just woke, or its partner, off that processor until the look ends. It
// parks at once, and takes a lock by blocking.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT AdaptiveSpin {
public:
    static constexpr int64_t kMaxSpinNs = 200000;
    // Below this a spin is not worth starting.
    static constexpr int64_t kMinSpinNs = 2000;
    // A gap this long between two looks means the thread lost its
    // processor, which ends that look. After kLostLooksForQuiet such looks
    // in a row, none catching its work in between, no look starts for
    // kQuietNs: one lost slice is common on a shared machine, a run of them
    // means the processors are full.
    static constexpr int64_t kPreemptedNs = 30000;
    static constexpr int kLostLooksForQuiet = 3;
    // How often a look offers its processor to other threads of its own
    // policy and priority.
    static constexpr int64_t kYieldPeriodNs = 4000;
    // A look reads the clock after its first look and then once in this
    // many: on a virtual machine a read costs as much as several looks, and
    // the bounds above are microseconds.
    static constexpr unsigned kLooksPerClockRead = 8;
    static constexpr int64_t kQuietNs = 50000000;
    // Tries of LockSoon before it blocks: some microseconds.
    static constexpr int kLockAttempts = 256;
    // How long a thread's policy is taken as known: a thread's policy may be
    // set after it started, by itself or by another thread.
    static constexpr int64_t kPolicyRecheckNs = 10000000;

    AdaptiveSpin() = default;
    // A look that never exceeds max_spin_ns (at most kMaxSpinNs).
    explicit AdaptiveSpin(int64_t max_spin_ns)
        : max_spin_ns_(max_spin_ns < kMaxSpinNs ? max_spin_ns : kMaxSpinNs), budget_ns_{max_spin_ns_} {}
    AdaptiveSpin(const AdaptiveSpin&) = delete;
    AdaptiveSpin& operator=(const AdaptiveSpin&) = delete;

    // One wait: looks at ready() for up to the current budget, then calls
    // park(), which blocks until the wait is over, unless ready() held.
    template <typename Ready, typename Park>
    void Wait(Ready&& ready, Park&& park) {
        const int64_t start = NowNs();
        const bool caught = Spin(start, ready);
        if (!caught) park();
        Adapt(NowNs() - start, !caught);
    }

    // The look alone, for a caller that parks in its own way: true when
    // ready() held within the budget, counted from start_ns. The caller
    // then reports the whole wait to Adapt.
    //
    // A look that loses its processor stops at once; after a run of such
    // looks none starts for a while: on a machine with more running threads
    // than processors a looking thread only keeps its partner from running,
    // and a parked one is run as soon as it is woken.
    template <typename Ready>
    bool Spin(int64_t start_ns, Ready&& ready) {
        if (RealTimeCaller(start_ns)) return false;
        const int64_t budget = budget_ns_.load(std::memory_order_relaxed);
        if (budget <= 0 || start_ns < quiet_until_ns_.load(std::memory_order_relaxed)) return false;
        CountLook();
        int64_t last = start_ns;
        int64_t yielded = start_ns;
        for (unsigned looks = 1;; ++looks) {
            if (ready()) {
                lost_looks_.store(0, std::memory_order_relaxed);
                return true;
            }
            Relax();
            // The first look's read tells a processor lost at once.
            if (looks % kLooksPerClockRead != 1) continue;
            int64_t now = NowNs();
            if (now - yielded >= kYieldPeriodNs) {
                // A thread woken onto this processor runs now, not after the
                // look; when one does, the gap below ends the look.
                sched_yield();
                now = NowNs();
                yielded = now;
            }
            if (now - last >= kPreemptedNs) {
                LostProcessor(now);
                return false;
            }
            if (now - start_ns >= budget) return false;
            last = now;
        }
    }

    // Whether a wait is to be looked at (and timed, so that Adapt learns
    // from it). A thread that does not look, being real-time or having seen
    // its look shrink to nothing, reads no clock for its waits but every
    // kWaitsPerRecheck-th, which tells whether that has changed.
    bool ShouldLook() const;
    static constexpr unsigned kWaitsPerRecheck = 16;

    // Learns from a wait of waited_ns that ended with (parked) or without
    // parking. The threads that wait at one place share one budget; the
    // waits of a real-time thread, which did not look, teach it nothing.
    void Adapt(int64_t waited_ns, bool parked);

    // Takes a lock whose holder is about to let go of it, as after a look
    // that saw the holder's last change: a few tries before blocking, so
    // that the hand-off does not end in a sleep and a wake-up after all.
    static void LockSoon(std::unique_lock<std::mutex>& lock) {
        if (!TryLockSoon(lock)) lock.lock();
    }
    // The same tries without the block: false when the lock stayed taken.
    // A real-time thread tries once.
    static bool TryLockSoon(std::unique_lock<std::mutex>& lock) {
        if (lock.try_lock()) return true;
        if (RealTimeCaller(NowNs())) return false;
        CountLook();
        for (int attempt = 1; attempt < kLockAttempts; ++attempt) {
            if (lock.try_lock()) return true;
            Relax();
        }
        return false;
    }

    // Whether the calling thread runs under a real-time policy (FIFO,
    // round-robin or deadline), asked of the kernel at most once every
    // kPolicyRecheckNs per thread.
    static bool RealTimeCaller(int64_t now_ns);

    // The looks the calling thread has started: spins and repeated lock
    // tries. What a thread's waits cost, to the thread that asks.
    static uint64_t LooksOfThisThread();

    int64_t budget_ns() const { return budget_ns_.load(std::memory_order_relaxed); }
    int64_t max_spin_ns() const { return max_spin_ns_; }

    static int64_t NowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    void LostProcessor(int64_t now_ns);
    static void CountLook();

    // A hint to the processor that this is a busy wait.
    static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield" ::: "memory");
#endif
    }

    const int64_t max_spin_ns_ = kMaxSpinNs;
    // Starts at the bound: the first waits show what is needed.
    std::atomic<int64_t> budget_ns_{kMaxSpinNs};
    std::atomic<int64_t> quiet_until_ns_{0};
    std::atomic<int> lost_looks_{0};
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
