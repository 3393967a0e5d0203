// The bounded look before a thread parks: how its budget follows the waits,
// and that it ends.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
