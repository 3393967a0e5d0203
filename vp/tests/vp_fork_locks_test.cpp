// Each lock of the vision library's table (its fork_locks.def), held by a
// thread of the parent as it forks: a lock the fork takes makes the fork
// wait for its holder and is free in the child, which takes an ISP slot and
// opens and configures its node; a row no child reaches holds up none of
// the child's calls, its ISP context refused at once (the parent started
// the schedule that would run its tasks).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fork_locks.h"
#include "fork_rows.h"
#include "forked_child_calls.h"
#include "isp_test_params.h"
#include "kx_qvx.h"
#include "kx_vmf.h"
#include "kx_vp_isp.h"
#include "qvx/schedule/task_schedule.h"
#include "vp/isp_context.h"

namespace {

using vantor::qvx::vp::ForkLockKept;
using vantor::qvx::vp::ForkLockRow;
using vp_test::IspContextParam;

// The child's calls, each answered at once: a context of the interface
// refused, a slot and its node taken and given back. The number of wrong
// ones, each said on the error output.
int ChildCalls() {
    const kxVPISPCtxParam param = IspContextParam();
    kxVPISPContextHandle context = nullptr;
    int64_t node = 0;
    int32_t slot = -1;
    return forked_calls::RunCalls(
        "the vision library",
        {
            {"kxVPCreateISPContext", KX_QVX_ERR_API_USAGE, 0, [&] { return kxVPCreateISPContext(&context, &param); }},
            {"kxCreateISPCtx", 0, 0, [&] { return vantor::qvx::vp::kxCreateISPCtx(&node, &param, &slot); }},
            {"kxn_vnode_close", 0, 0, [&] { return kxn_vnode_close(node); }},
            {"FreeSlot", 0, 0,
             [&] {
                 vantor::qvx::vp::ISPChannelManager::GetIns().FreeSlot(0, slot);
                 return 0;
             }},
        });
}

class VpForkLocks : public ::testing::TestWithParam<ForkLockRow> {};

TEST_P(VpForkLocks, AChildNeverWaitsOnALockItsParentsThreadHeld) {
    const ForkLockRow& row = GetParam();
    // The parent's schedule runs: a child's tasks are refused, or served in
    // the service.
    vantor::qvx::TaskSchedule::GetIns();
    {
        const kxVPISPCtxParam param = IspContextParam();
        kxVPISPContextHandle context = nullptr;
        ASSERT_EQ(kxVPCreateISPContext(&context, &param), 0);
        ASSERT_EQ(kxVPReleaseISPContext(context), 0);
    }
    const bool taken = row.kept == ForkLockKept::kTakenAtFork;
    const kx_test::ForkBesideHolder end = kx_test::ForkWhileHeld(
        taken ? std::function<void()>([&] { vantor::qvx::vp::TakeForkLockForTest(row.id); }) : nullptr,
        [&] { vantor::qvx::vp::LetGoOfForkLockForTest(row.id); },
        [&] {
            // A lock the fork takes is free here.
            if (taken) {
                vantor::qvx::vp::TakeForkLockForTest(row.id);
                vantor::qvx::vp::LetGoOfForkLockForTest(row.id);
            }
            return ChildCalls();
        });
    EXPECT_TRUE(end.fork_waited) << row.what << ": the fork did not wait for its holder";
    EXPECT_EQ(end.status ? kx_test::ExitCode(end.status) : -1, 0)
        << row.what << ": the child's wrong calls (-1: the child was held)";
}

INSTANTIATE_TEST_SUITE_P(Rows, VpForkLocks, ::testing::ValuesIn(vantor::qvx::vp::kForkLocks),
                         [](const ::testing::TestParamInfo<ForkLockRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
