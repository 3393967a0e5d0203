// Two runs of the tests on one machine at once: the DSP engine's tests of
// each, every case a process of its own as CTest runs it, the two runs at
// the same moment and each process taking its own names as another run's
// programs do, all pass: neither run takes, nor clears, the other's
// channel locks and load tables.
#include <gtest/gtest.h>

#include <cstdio>

#include "compiled_paths.h"
#include "two_runs.h"

namespace {

TEST(TwoRuns, TheDspEngineTestsOfTwoRunsAtOnceBothPass) {
    const kx_test::TwoRunsOutcome outcome = kx_test::RunInTwoRunsAtOnce({DSP_ENGINE_TEST});
    ASSERT_GT(outcome.cases, 10) << "the engine program listed too few cases";
    std::printf("%d of %d cases passed in two runs at once\n", outcome.passed, 2 * outcome.cases);
    EXPECT_EQ(outcome.failures, "");
}

}  // namespace
