// Two runs of the tests on one machine at once: the ISP programs' tests of
// each, every case a process of its own as CTest runs it, a case of both
// runs at the same moment and each process taking its own names as another
// run's programs do, all pass: neither run takes, frees nor removes the
// other's ISP slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compiled_paths.h"
#include "two_runs.h"

namespace {

TEST(TwoRuns, TheIspTestsOfTwoRunsAtOnceBothPass) {
    std::vector<std::string> programs = {ISP_TEST, VP_FORK_LOCKS_TEST, ISP_FORKED_CHILD_END_TEST};
#ifdef ISP_RELAY_TEST
    programs.emplace_back(ISP_RELAY_TEST);
#endif
    const kx_test::TwoRunsOutcome outcome = kx_test::RunInTwoRunsAtOnce(programs);
    ASSERT_GT(outcome.cases, 20) << "the ISP programs listed too few cases";
    std::printf("%d of %d cases passed in two runs at once\n", outcome.passed, 2 * outcome.cases);
    EXPECT_EQ(outcome.failures, "");
}

}  // namespace
