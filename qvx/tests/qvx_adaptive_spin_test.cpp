// The bounded look before a thread parks: how its budget follows the waits,
// that it ends, and that a real-time thread never looks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/message_queue.h"

using namespace vantor::qvx;

namespace {

constexpr int64_t kMax = AdaptiveSpin::kMaxSpinNs;
constexpr int64_t kMin = AdaptiveSpin::kMinSpinNs;

struct Step {
    int64_t waited_ns;
    bool parked;
    int64_t budget_after;
};

struct BudgetCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(QvxAdaptiveSpin, BudgetFollowsTheWaitsWithinItsBounds) {
    const std::vector<BudgetCase> cases = {
        {"a short parked wait brings the look back",
         {{1000000, true, kMax / 2}, {1000000, true, kMax / 4}, {10000, true, 20000}}},
        {"a caught wait widens the look to twice it, up to the bound",
         {{10000, true, 20000}, {15000, false, 30000}, {4000, false, 30000}, {kMax / 2 + 1000, false, kMax}}},
        {"a wait just past the bound halves it",
         {{kMax + 1, true, kMax / 2}}},
        {"a tiny wait still leaves the least look",
         {{300, true, kMin}}},
    };
    for (const BudgetCase& c : cases) {
        AdaptiveSpin spin;
        EXPECT_EQ(spin.budget_ns(), kMax) << c.name;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            spin.Adapt(c.steps[i].waited_ns, c.steps[i].parked);
            EXPECT_EQ(spin.budget_ns(), c.steps[i].budget_after) << c.name << ", step " << i;
        }
    }
}

// A look of a lower bound (a queue's workers) follows the waits up to that
// bound only, and work that comes later than it stops the look: a relayed
// task's next op, which crosses two processes, parks the worker at once
// after a few waits instead of being looked for.
TEST(QvxAdaptiveSpin, ALowerBoundHoldsTheLookBelowIt) {
    constexpr int64_t kBound = BaseMessageQueue<int>::kMaxLookNs;
    static_assert(kBound < kMax && kBound >= kMin);
    const std::vector<BudgetCase> cases = {
        {"a wait past the lower bound halves it", {{kBound + 1, true, kBound / 2}}},
        {"a caught wait widens it again up to the bound, not past it",
         {{kBound + 1, true, kBound / 2}, {kBound / 2, false, kBound}, {kBound, false, kBound}}},
        {"a short parked wait brings it back", {{4 * kBound, true, kBound / 2}, {kBound / 4, true, kBound / 2}}},
    };
    for (const BudgetCase& c : cases) {
        AdaptiveSpin spin(kBound);
        EXPECT_EQ(spin.budget_ns(), kBound) << c.name;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            spin.Adapt(c.steps[i].waited_ns, c.steps[i].parked);
            EXPECT_EQ(spin.budget_ns(), c.steps[i].budget_after) << c.name << ", step " << i;
        }
    }
    AdaptiveSpin later(kBound);
    int waits = 0;
    while (later.budget_ns() > 0 && waits < 10) {
        later.Adapt(4 * kBound, true);
        ++waits;
    }
    EXPECT_EQ(later.budget_ns(), 0) << "work that always comes later than the look kept it going";
    EXPECT_LE(waits, 3);
}

// A thread whose look shrank to nothing times one wait in so many only, to
// learn whether work comes sooner again; one that looks times each.
TEST(QvxAdaptiveSpin, AThreadThatNoLongerLooksTimesFewOfItsWaits) {
    AdaptiveSpin spin;
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(spin.ShouldLook()) << i;
    while (spin.budget_ns() > 0) spin.Adapt(10 * kMax, true);
    int timed = 0;
    for (unsigned i = 0; i < 4 * AdaptiveSpin::kWaitsPerRecheck; ++i) timed += spin.ShouldLook() ? 1 : 0;
    EXPECT_EQ(timed, 4);
    // A short wait seen then brings the look back.
    spin.Adapt(kMin, true);
    EXPECT_GT(spin.budget_ns(), 0);
    EXPECT_TRUE(spin.ShouldLook());
}

// An idle thread: every wait is far longer than any look. Each halves the
// look, until it is too short to start and the thread only parks.
TEST(QvxAdaptiveSpin, LongWaitsShrinkTheLookToNothing) {
    AdaptiveSpin spin;
    int64_t expected = kMax;
    int waits = 0;
    while (expected > 0) {
        expected /= 2;
        if (expected < kMin) expected = 0;
        spin.Adapt(1000000000, true);
        ++waits;
        ASSERT_EQ(spin.budget_ns(), expected) << "after " << waits << " long waits";
    }
    spin.Adapt(1000000000, true);
    EXPECT_EQ(spin.budget_ns(), 0);
    EXPECT_LT(waits, 10);
}

TEST(QvxAdaptiveSpin, LookEndsWithinItsBudgetAndParksOnce) {
    // A look that loses its processor ends after one check, so on a busy
    // machine a few waits may pass before one looks more than once.
    int most_looks = 0;
    for (int wait = 0; wait < 50 && most_looks <= 1; ++wait) {
        AdaptiveSpin spin;
        int looks = 0;
        int parks = 0;
        const auto start = std::chrono::steady_clock::now();
        spin.Wait(
            [&] {
                ++looks;
                return false;
            },
            [&] { ++parks; });
        // Generous: the budget is a fifth of a millisecond.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(parks, 1);
        most_looks = std::max(most_looks, looks);
    }
    EXPECT_GT(most_looks, 1);
}

TEST(QvxAdaptiveSpin, ReadyWaitNeverParks) {
    AdaptiveSpin spin;
    int parks = 0;
    spin.Wait([] { return true; }, [&] { ++parks; });
    EXPECT_EQ(parks, 0);
    EXPECT_EQ(spin.budget_ns(), kMax);
}

TEST(QvxAdaptiveSpin, NoBudgetParksWithoutLooking) {
    AdaptiveSpin spin;
    while (spin.budget_ns() > 0) spin.Adapt(10 * kMax, true);
    int looks = 0;
    int parks = 0;
    spin.Wait(
        [&] {
            ++looks;
            return true;
        },
        [&] { ++parks; });
    EXPECT_EQ(looks, 0);
    EXPECT_EQ(parks, 1);
}

// A look that lost its processor (here: a look that sleeps) ends at once.
// One such look is common on a shared machine, and the next wait looks
// again; a run of them stops the looks for a while. A look that catches its
// work in between starts the count afresh.
TEST(QvxAdaptiveSpin, LooksThatLoseTheirProcessorInARowStopTheLooksForAWhile) {
    AdaptiveSpin spin;
    int looks = 0;
    auto losing = [&] {
        ++looks;
        std::this_thread::sleep_for(std::chrono::nanoseconds(2 * AdaptiveSpin::kPreemptedNs));
        return false;
    };
    auto catching = [&] {
        ++looks;
        return true;
    };
    // Every wait below starts before any quiet period could end.
    const int64_t start = AdaptiveSpin::NowNs();
    for (int round = 0; round < 2; ++round) {
        for (int lost = 0; lost + 1 < AdaptiveSpin::kLostLooksForQuiet; ++lost) {
            looks = 0;
            EXPECT_FALSE(spin.Spin(AdaptiveSpin::NowNs(), losing)) << "round " << round;
            EXPECT_EQ(looks, 1) << "round " << round;
        }
        looks = 0;
        EXPECT_TRUE(spin.Spin(AdaptiveSpin::NowNs(), catching)) << "round " << round;
        EXPECT_EQ(looks, 1) << "round " << round;
    }
    for (int lost = 0; lost < AdaptiveSpin::kLostLooksForQuiet; ++lost) {
        EXPECT_FALSE(spin.Spin(AdaptiveSpin::NowNs(), losing));
    }
    looks = 0;
    EXPECT_FALSE(spin.Spin(start, catching));
    EXPECT_EQ(looks, 0);
    // The budget itself is kept for when the looks start again.
    EXPECT_EQ(spin.budget_ns(), kMax);
}

// Runs body on a thread of its own under policy (priority 1 for a
// real-time one); false when this process may not set that policy.
bool RunUnderPolicy(int policy, const std::function<void()>& body) {
    bool set = false;
    std::thread runner([&] {
        sched_param param{};
        param.sched_priority = policy == SCHED_OTHER ? 0 : 1;
        set = pthread_setschedparam(pthread_self(), policy, &param) == 0;
        if (set) body();
    });
    runner.join();
    return set;
}

struct PolicyCase {
    const char* name;
    int policy;
    bool looks;
};

const PolicyCase kPolicies[] = {
    {"ordinary", SCHED_OTHER, true},
    {"FIFO", SCHED_FIFO, false},
    {"round-robin", SCHED_RR, false},
};

// A real-time waiter would hold the thread it just woke off its processor
// for the whole look: it parks at once, and a lock it waits for it takes by
// blocking. An ordinary waiter keeps its look.
TEST(QvxAdaptiveSpin, RealTimeWaiterParksAtOnceAndOrdinaryOneLooks) {
    for (const PolicyCase& c : kPolicies) {
        int ready_calls = 0;
        int parks = 0;
        uint64_t wait_looks = 0;
        bool try_taken = true;
        uint64_t try_looks = 0;
        bool spun = true;
        uint64_t spin_looks = 0;
        std::mutex held;
        std::unique_lock<std::mutex> holder(held);
        const bool set = RunUnderPolicy(c.policy, [&] {
            AdaptiveSpin spin;
            uint64_t before = AdaptiveSpin::LooksOfThisThread();
            spin.Wait(
                [&] {
                    ++ready_calls;
                    return false;
                },
                [&] { ++parks; });
            wait_looks = AdaptiveSpin::LooksOfThisThread() - before;

            before = AdaptiveSpin::LooksOfThisThread();
            std::unique_lock<std::mutex> lock(held, std::defer_lock);
            try_taken = AdaptiveSpin::TryLockSoon(lock);
            try_looks = AdaptiveSpin::LooksOfThisThread() - before;

            AdaptiveSpin fresh;
            before = AdaptiveSpin::LooksOfThisThread();
            spun = fresh.Spin(AdaptiveSpin::NowNs(), [] { return false; });
            spin_looks = AdaptiveSpin::LooksOfThisThread() - before;
            // What a real-time thread waited taught the look nothing.
            fresh.Adapt(1000, true);
            if (c.looks) {
                EXPECT_EQ(fresh.budget_ns(), kMin) << c.name;
            } else {
                EXPECT_EQ(fresh.budget_ns(), kMax) << c.name;
            }
        });
        if (!set) GTEST_SKIP() << "the " << c.name << " policy cannot be set here";
        EXPECT_EQ(parks, 1) << c.name;
        EXPECT_FALSE(try_taken) << c.name;
        EXPECT_FALSE(spun) << c.name;
        if (c.looks) {
            EXPECT_GT(ready_calls, 0) << c.name;
            EXPECT_EQ(wait_looks, 1u) << c.name;
            EXPECT_EQ(try_looks, 1u) << c.name;
            EXPECT_EQ(spin_looks, 1u) << c.name;
        } else {
            EXPECT_EQ(ready_calls, 0) << c.name;
            EXPECT_EQ(wait_looks, 0u) << c.name;
            EXPECT_EQ(try_looks, 0u) << c.name;
            EXPECT_EQ(spin_looks, 0u) << c.name;
        }
    }
}

// A thread that turns real-time after it first waited stops looking within
// the recheck period, and one that turns ordinary again looks again.
TEST(QvxAdaptiveSpin, PolicyChangedLaterIsSeenWithinTheRecheck) {
    bool set = false;
    uint64_t looks_as_fifo = 1;
    uint64_t looks_as_ordinary_again = 0;
    std::thread runner([&] {
        AdaptiveSpin spin;
        EXPECT_FALSE(spin.Spin(AdaptiveSpin::NowNs(), [] { return false; }));
        sched_param param{};
        param.sched_priority = 1;
        set = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (!set) return;
        // Looks that would catch their work at once, started as if the
        // recheck period had passed.
        const int64_t later = AdaptiveSpin::NowNs() + AdaptiveSpin::kPolicyRecheckNs;
        uint64_t before = AdaptiveSpin::LooksOfThisThread();
        EXPECT_FALSE(spin.Spin(later, [] { return true; }));
        looks_as_fifo = AdaptiveSpin::LooksOfThisThread() - before;
        param.sched_priority = 0;
        EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_OTHER, &param), 0);
        before = AdaptiveSpin::LooksOfThisThread();
        EXPECT_TRUE(spin.Spin(later + AdaptiveSpin::kPolicyRecheckNs, [] { return true; }));
        looks_as_ordinary_again = AdaptiveSpin::LooksOfThisThread() - before;
    });
    runner.join();
    if (!set) GTEST_SKIP() << "the FIFO policy cannot be set here";
    EXPECT_EQ(looks_as_fifo, 0u);
    EXPECT_EQ(looks_as_ordinary_again, 1u);
}

// The workers of the schedulers' and the relay's queues run under FIFO: a
// worker that just handed its item on parks for the next one at once.
TEST(QvxAdaptiveSpin, RealTimeQueueWorkerNeverLooks) {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<uint64_t> looks;
    int policy = -1;
    BaseMessageQueue<int> queue([&](int&) {
        std::lock_guard<std::mutex> lock(mutex);
        policy = sched_getscheduler(0);
        looks.push_back(AdaptiveSpin::LooksOfThisThread());
        cond.notify_all();
    });
    queue.Start(1, "spin-fifo", 1, SCHED_FIFO, std::vector<int>{});
    constexpr size_t kItems = 20;
    for (size_t i = 0; i < kItems; ++i) {
        int item = static_cast<int>(i);
        queue.Post(item);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(10), [&] { return looks.size() > i; })) << "item " << i;
        if (policy != SCHED_FIFO) GTEST_SKIP() << "the FIFO policy cannot be set here";
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(looks.back(), 0u);
}

}  // namespace
