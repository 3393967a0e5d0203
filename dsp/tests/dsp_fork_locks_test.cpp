// Each lock of the DSP client's table (fork_locks.def), held by a thread of
// the parent as it forks: a lock the fork takes makes the fork wait for its
// holder and is free in the child; one no child reaches holds up none of
// the child's calls, which are each answered within their bound: a map and
// an unmap served, a call, a wait and a withdrawal on the parent's engine
// refused at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsp_test_util.h"
#include "engine.h"
#include "fork_locks.h"
#include "fork_rows.h"
#include "forked_child_calls.h"
#include "kx_arm_rpc/kx_arm_rpc.h"
#include "kx_qvx.h"

namespace vantor::dsp {
namespace {

constexpr auto kChildBound = std::chrono::seconds(20);
// The child's calls, each answered at once: the number that gave another
// code or answered late, each said on the error output.
int ChildCalls() {
    alignas(64) static uint8_t record[128];
    kxQVXSysMem spec{0, record, sizeof(record)};
    test::FakeOp op;
    int32_t ctrl[4] = {0, 2048, 3, 0};
    qvx::QVXASyncCallBackOp* done = nullptr;
    return forked_calls::RunCalls(
        "the DSP client",
        {
            {"DSPMap", 0, 0, [&] { return DSPMap(spec.virAddr, spec.memSize, &spec.phyAddr, -1); }},
            {"DSPUnmap", 0, 0, [&] { return DSPUnmap(spec.virAddr, -1); }},
            {"DSPRpc", KX_QVX_ERR_API_USAGE, 0, [&] { return DSPRpc(&spec, nullptr, op.handle(), ctrl); }},
            {"DSPWait", KX_QVX_ERR_API_USAGE, 0, [&] { return DSPWait(&done, 0); }},
            {"DSPWithdraw", KX_QVX_ERR_API_USAGE, 0, [&] { return DSPWithdraw(op.handle(), 0); }},
        });
}

// Holds a lock that no child reaches, on a thread of its own, until let go.
class NotReachedHolder {
public:
    explicit NotReachedHolder(ForkLockId id) {
        Engine& engine = Engine::GetIns();
        switch (id) {
            case ForkLockId::kEngine:
                Hold(&engine.MutexForTest());
                Hold(&engine.ThreadsMutexForTest());
                break;
            case ForkLockId::kIpcCalls:
                // The receive threads wait inside the IPC library for their
                // cores' answers.
                known_ = engine.has_recv_thread(0) && engine.has_recv_thread(1);
                break;
            default:
                known_ = false;
        }
    }
    ~NotReachedHolder() {
        let_go_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    bool Known() const { return known_; }

private:
    void Hold(std::mutex* lock) {
        std::atomic<bool> holding{false};
        threads_.emplace_back([this, lock, &holding] {
            std::lock_guard<std::mutex> held(*lock);
            holding = true;
            kx_test::PollUntil([this] { return let_go_.load(); }, std::chrono::seconds(60));
        });
        kx_test::PollUntil([&] { return holding.load(); });
    }

    bool known_ = true;
    std::atomic<bool> let_go_{false};
    std::vector<std::thread> threads_;
};

class DspForkLocks : public ::testing::TestWithParam<ForkLockRow> {
protected:
    void SetUp() override {
        test::StartTwoCoreClient();
        // The parent's engine runs: a call of its own answered.
        alignas(64) static uint8_t record[128];
        kxQVXSysMem spec{0, record, sizeof(record)};
        ASSERT_EQ(DSPMap(spec.virAddr, spec.memSize, &spec.phyAddr, -1), 0);
        test::FakeOp op;
        int32_t ctrl[4] = {0, 2048, 3, 0};
        ASSERT_EQ(DSPRpc(&spec, nullptr, op.handle(), ctrl), 0);
        ASSERT_TRUE(op.WaitCallbacks(1));
        ASSERT_EQ(DSPUnmap(spec.virAddr, -1), 0);
    }
    void TearDown() override { test::RemoveFixedNames(); }
};

TEST_P(DspForkLocks, AChildNeverWaitsOnALockItsParentsThreadHeld) {
    const ForkLockRow& row = GetParam();
    const bool taken = row.kept == ForkLockKept::kTakenAtFork;
    std::unique_ptr<NotReachedHolder> not_reached;
    if (!taken) {
        not_reached = std::make_unique<NotReachedHolder>(row.id);
        ASSERT_TRUE(not_reached->Known()) << row.name;
    }
    const kx_test::ForkBesideHolder end = kx_test::ForkWhileHeld(
        taken ? std::function<void()>([&] { TakeForkLockForTest(row.id); }) : nullptr,
        [&] { LetGoOfForkLockForTest(row.id); },
        [&] {
            // A lock the fork takes is free here.
            if (taken) {
                TakeForkLockForTest(row.id);
                LetGoOfForkLockForTest(row.id);
            }
            return ChildCalls();
        },
        kChildBound);
    not_reached.reset();
    EXPECT_TRUE(end.fork_waited) << row.what << ": the fork did not wait for its holder";
    EXPECT_EQ(end.status ? kx_test::ExitCode(end.status) : -1, 0)
        << row.what << ": the child's wrong calls (-1: the child was held)";
}

INSTANTIATE_TEST_SUITE_P(Rows, DspForkLocks, ::testing::ValuesIn(kForkLocks),
                         [](const ::testing::TestParamInfo<ForkLockRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vantor::dsp
