// Runs against both driver variants: KXRT4_TEST_FULL_DRIVER says which.
#include <gtest/gtest.h>

#include <kx_nmu.h>

#include <cstring>

#include "foundation/nmu_driver.hpp"
#include "test_support.hpp"

namespace {

using nmu_wrapper::NmuDriverError;
namespace bufcnt = nmu_wrapper::bufcnt;

// Resets the test driver before each test, so a failure, starting value or skew armed by one test
// cannot reach the next. The capture keeps warnings and errors for the tests that check what was
// logged.
class Rt4BufferCounter : public testing::Test {
protected:
    void SetUp() override {
        kx_nmu_test_reset();
        capture_.install();
    }
    rt4_test::LogCapture capture_{kxrt4::LogFilter::Warn};
};

// Known codes keep their value and name, while everything else collapses to -999 "Other". The
// table probes the edges: -12 is still known, -13 is the first value past it, and a positive code
// and INT32_MIN must fall into the same bucket.
TEST(Rt4NmuDriverError, Normalisation) {
    struct Case {
        int32_t code;
        int32_t normalised;
        const char* name;
    };
    const Case cases[] = {{0, 0, "Ok"},          {-1, -1, "NoCore"},     {-2, -2, "Inval"},
                          {-4, -4, "Timeout"},   {-7, -7, "NotSupported"}, {-11, -11, "Unknown"},
                          {-12, -12, "Ioctl"},   {-13, -999, "Other"},   {7, -999, "Other"},
                          {INT32_MIN, -999, "Other"}};
    for (const auto& c : cases) {
        NmuDriverError e(c.code);
        EXPECT_EQ(e.code(), c.normalised) << c.code;
        EXPECT_STREQ(e.name(), c.name) << c.code;
    }
}

#if KXRT4_TEST_FULL_DRIVER

// A counter that already reads zero needs no correction, so the driver's last recorded change
// stays 0 after alloc. The first change it sees is the 1 from increase. Destroying the owner is
// what returns the counter to the driver.
TEST_F(Rt4BufferCounter, FreshCounterAtZeroIsNotUpdated) {
    auto result = bufcnt::alloc(1);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<bufcnt::BufferCounter>>(result));
    auto& counter = std::get<std::unique_ptr<bufcnt::BufferCounter>>(result);
    EXPECT_EQ(counter->core(), 1u);
    EXPECT_EQ(counter->index(), 0u);
    EXPECT_EQ(kx_nmu_test_last_bufcnt_change(), 0);
    EXPECT_EQ(bufcnt::increase(*counter), 0);
    EXPECT_EQ(kx_nmu_test_last_bufcnt_change(), 1);
    EXPECT_EQ(kx_nmu_test_live_bufcnts(), 1u);
    counter.reset();
    EXPECT_EQ(kx_nmu_test_live_bufcnts(), 0u);
}

// With a starting value of 5, alloc must send a change of -5, because the driver call adds to the
// value and does not set it.
TEST_F(Rt4BufferCounter, NonZeroCounterIsResetAndReadAgain) {
    kx_nmu_test_set_bufcnt_initial(5);
    auto result = bufcnt::alloc(0);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<bufcnt::BufferCounter>>(result));
    EXPECT_EQ(kx_nmu_test_last_bufcnt_change(), -5);
    // Starts at 9 so that a getter which succeeds without writing its output would be caught.
    uint16_t value = 9;
    ASSERT_EQ(kx_nmu_core_bufcnt_get(std::get<0>(result)->handle(), &value), 0);
    EXPECT_EQ(value, 0);
}

// Each row breaks one step of alloc: allocate, read the value, reset it, read it again, fetch the
// index. Whichever step breaks, the caller gets that step's code, no counter stays live, and the
// log lines run from the inner cause to the outer one.
TEST_F(Rt4BufferCounter, FailuresFreeTheCounterAndLog) {
    struct Case {
        const char* what;
        void (*arrange)();
        int32_t code;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"alloc fails", [] { kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_ALLOC, -9, 1); }, -9,
         {"Failed to allocate buffer count from core 0"}},
        {"value unreadable", [] { kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_GET, -4, 1); }, -4,
         {"Failed to get buffer count value from core 0",
          "Failed to reset buffer count to zero with core 0"}},
        {"reset fails",
         [] {
             // The update runs only for a non-zero counter, so without a starting value of 3 the
             // armed update failure would never be reached.
             kx_nmu_test_set_bufcnt_initial(3);
             kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_UPDATE, -12, 1);
         },
         -12, {"Failed to reset buffer count to zero with core 0"}},
        {"reset does not stick",
         [] {
             // Here the update itself reports no error and only the second read shows that the
             // value is still not zero. That is why alloc answers -2 and logs a line of its own
             // before the general one.
             kx_nmu_test_set_bufcnt_initial(3);
             kx_nmu_test_set_bufcnt_stuck(1);
         },
         -2, {"Cannot reset buffer count value to zero",
              "Failed to reset buffer count to zero with core 0"}},
        {"index fails", [] { kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_INDEX, -5, 1); }, -5,
         {"Failed to get buffer count index info"}},
        {"index names another core", [] { kx_nmu_test_set_bufcnt_core_skew(1); }, -2,
         {"Failed to get buffer count index info"}},
    };
    for (const auto& c : cases) {
        // Both the driver and the capture are cleared for each row, since the checks below count
        // live counters and log records exactly.
        kx_nmu_test_reset();
        capture_.clear();
        c.arrange();
        auto result = bufcnt::alloc(0);
        ASSERT_TRUE(std::holds_alternative<int32_t>(result)) << c.what;
        EXPECT_EQ(std::get<int32_t>(result), c.code) << c.what;
        EXPECT_EQ(kx_nmu_test_live_bufcnts(), 0u) << c.what;
        auto records = capture_.records();
        ASSERT_EQ(records.size(), c.lines.size()) << c.what;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_NE(records[i].line.find(std::string("ERROR nmu_wrapper::bufcnt] ")),
                      std::string::npos);
            // Compares only the end of the record, because the text before the message holds the
            // level and target, which are checked separately above.
            EXPECT_EQ(records[i].line.substr(records[i].line.size() - std::strlen(c.lines[i])),
                      c.lines[i])
                << c.what;
        }
    }
}

// increase passes driver codes through the same normalisation: -13 and 7 become -999, while -9 is
// known and comes back unchanged. The failure is armed again before each call.
TEST_F(Rt4BufferCounter, IncreaseNormalisesDriverCodes) {
    auto result = bufcnt::alloc(0);
    auto& counter = std::get<std::unique_ptr<bufcnt::BufferCounter>>(result);
    for (auto [code, expected] : {std::pair{-13, -999}, std::pair{7, -999}, std::pair{-9, -9}}) {
        kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_UPDATE, code, 1);
        EXPECT_EQ(bufcnt::increase(*counter), expected);
    }
}

// A destructor has no way to return an error, so a failed free ends the process with a message
// naming the index, the core and the error. The death test runs its block in a child process,
// which is why the counter is allocated inside it.
TEST_F(Rt4BufferCounter, FailedFreeStopsTheProcess) {
    EXPECT_DEATH(
        {
            auto result = bufcnt::alloc(1);
            kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_FREE, -8, 1);
            std::get<std::unique_ptr<bufcnt::BufferCounter>>(result).reset();
        },
        "Failed to free buffer count 0 of core 1 with error of NoPerm");
}

#else  // driver without the buffer-counter entry points

// Without the entry points, alloc reports -11 and still logs its usual line. The increase and free
// paths need a counter object, which alloc cannot supply here, so one is built by hand.
TEST_F(Rt4BufferCounter, MissingEntryPointsGiveUnknown) {
    auto result = bufcnt::alloc(0);
    ASSERT_TRUE(std::holds_alternative<int32_t>(result));
    EXPECT_EQ(std::get<int32_t>(result), -11);
    EXPECT_EQ(capture_.count("Failed to allocate buffer count from core 0"), 1u);
    bufcnt::BufferCounter fake(reinterpret_cast<kx_nmu_bufcnt_t>(0x10), 0, 0);
    EXPECT_EQ(bufcnt::increase(fake), -11);
    // The destructor runs only in the death test's child process; in this process the object is
    // still alive afterwards.
    EXPECT_DEATH(fake.~BufferCounter(), "with error of Unknown");
    // The counter's driver handle is fake: keep the destructor from running.
    new (&fake) bufcnt::BufferCounter(nullptr, 0, 0);
}

#endif

}  // namespace
