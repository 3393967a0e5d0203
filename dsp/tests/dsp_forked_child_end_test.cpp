// A child forked from a parent whose DSP client runs (its receive threads
// and monitor, its channels and driver sessions) ends as it likes: by
// exit(), each child ends with its own code within its bound, and the
// parent's client goes on serving.
#include <gtest/gtest.h>

#include "dsp_test_util.h"
#include "engine.h"
#include "fork_rows.h"
#include "kx_arm_rpc/kx_arm_rpc.h"
#include "soak.h"

namespace vantor::dsp {
namespace {

constexpr int kFullChildren = 50;
constexpr int kChildCode = 7;

class DspChildEnd : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartTwoCoreClient();
    }
    void TearDown() override { test::RemoveFixedNames(); }
};

// One call through the process-wide engine, answered.
bool RoundTrip() {
    alignas(64) static uint8_t record[128];
    kxQVXSysMem spec{0, record, sizeof(record)};
    if (DSPMap(spec.virAddr, spec.memSize, &spec.phyAddr, -1) != 0) return false;
    test::FakeOp op;
    int32_t ctrl[4] = {0, 2048, 3, 0};
    const bool answered = DSPRpc(&spec, nullptr, op.handle(), ctrl) == 0 && op.WaitCallbacks(1) && op.Error() == 0;
    return DSPUnmap(spec.virAddr, -1) == 0 && answered;
}

TEST_F(DspChildEnd, EachChildOfARunningClientEndsByExitWithItsOwnCode) {
    ASSERT_TRUE(RoundTrip());
    ASSERT_TRUE(Engine::GetIns().has_recv_thread(0));
    const int children = kx_test::SoakRuns(kFullChildren);
    EXPECT_EQ(kx_test::ForkChildrenThatExit(children, kChildCode).own_code, children);
    // The parent's client is its own still.
    EXPECT_TRUE(RoundTrip());
}

}  // namespace
}  // namespace vantor::dsp
