// The bounded look before a thread parks: how its budget follows the waits,
// and that it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "qvx/utils/adaptive_spin.h"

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
    // Generous: the budget is a tenth of a millisecond.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(looks, 1);
    EXPECT_EQ(parks, 1);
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

// A look that lost its processor (here: a look that sleeps) gives up, and
// the next waits park without looking until the machine had time to calm.
TEST(QvxAdaptiveSpin, LookThatLostItsProcessorStopsTheLooksForAWhile) {
    AdaptiveSpin spin;
    int looks = 0;
    const int64_t start = AdaptiveSpin::NowNs();
    const bool caught = spin.Spin(start, [&] {
        ++looks;
        std::this_thread::sleep_for(std::chrono::nanoseconds(2 * AdaptiveSpin::kPreemptedNs));
        return false;
    });
    EXPECT_FALSE(caught);
    EXPECT_EQ(looks, 1);
    looks = 0;
    // A wait that starts right after, however late this thread gets here.
    EXPECT_FALSE(spin.Spin(start + 1, [&] {
        ++looks;
        return true;
    }));
    EXPECT_EQ(looks, 0);
    // The budget itself is kept for when the looks start again.
    EXPECT_EQ(spin.budget_ns(), kMax);
}

}  // namespace
