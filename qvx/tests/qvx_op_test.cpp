// The op object model: status machine, finishing a segment, cancellation,
// release, relay hooks, debug text, and the schedulable task's own state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "kx_qvx.h"
#include "kx_qvx_sys.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"
#include "test_ops.h"
#include "test_util.h"

using namespace vantor::qvx;
using qvx_test::Gate;
using qvx_test::SegTask;
using qvx_test::TestOp;

namespace {

// Returns a distinctive code from Preprocess, so a test can tell whether Preprocess was reached
// and whether operator() passes its result on unchanged.
class PreprocessFails : public TestOp {
public:
    int Preprocess() override { return -300003; }
};

// A non-zero size takes SerializeReq past its zero-size refusal. SerializeData itself is not
// overridden here, so that step still fails.
class SizedOp : public TestOp {
public:
    uint64_t GetSerializeDataSize() override { return 64; }
};

// An op of a prepared task that, once started, runs on a thread of its own
// and is held inside Infer at its gate.
struct HeldOp {
    HeldOp() {
        SegTask::Prepare(task);
        op.Reset();
        op.SetTask(&task);
        op.gate = &gate;
        op.started = &started;
    }
    // False when the run did not reach Infer within the bound.
    bool Start() {
        // The lambda holds this, so a HeldOp must stay where it is while the run is going.
        run = std::async(std::launch::async, [this] { return op(); });
        return qvx_test::WaitFor([this] { return started.load() == 1; });
    }

    // The op keeps pointers to task, gate and started. They are declared before it and so are
    // destroyed after it.
    SegTask task;
    Gate gate;
    std::atomic<int> started{0};
    TestOp op;
    std::future<int> run;  // declared last: its end waits for the run
};

// Fni returns true to the one op whose finish empties the segment. If two got true, the task would
// be moved on twice; if none did, it would stay where it is.
TEST(QvxOp, ExactlyOneOfConcurrentFinishersMovesTheTaskOn) {
    // The outcome depends on timing, so the race is repeated with a fresh task and fresh ops each
    // time.
    for (int round = 0; round < 50; ++round) {
        SegTask task;
        SegTask::Prepare(task);
        TestOp ops[3];
        for (auto& op : ops) op.Reset();
        task.segments = {{&ops[0], &ops[1], &ops[2]}};
        // Taking the segment must come before any Fni: its three ops are what pending_op_num_
        // counts down from. No SetTask call is made here.
        ASSERT_EQ(task.CheckAndNextSeg().size(), 3u);
        std::atomic<int> ready{0};
        std::atomic<int> finishers{0};
        std::vector<std::thread> threads;
        for (auto& op : ops) {
            threads.emplace_back([&, op_ptr = &op] {
                // A simple barrier: each thread spins until all three have counted themselves, so
                // that the Fni calls overlap instead of running one after another.
                ++ready;
                while (ready.load() < 3) std::this_thread::yield();
                if (op_ptr->Fni()) ++finishers;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(finishers, 1);
        EXPECT_EQ(task.pending_op_num_, 0u);
    }
}

TEST(QvxOp, CancelledOpIsNotRunAndLeavesTheTaskAlone) {
    SegTask task;
    SegTask::Prepare(task);
    PreprocessFails op;
    op.Reset();
    op.SetTask(&task);
    op.Cancel();
    EXPECT_EQ(op.status_, QVXOp::cancelled);
    // The refusal comes before Preprocess: had that been called, the result would be -300003
    // instead.
    EXPECT_EQ(op(), KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(op.runs, 0);
    // A refused run must not mark the task as running, nor stamp its running time, because no work
    // was started on it.
    EXPECT_EQ(task.status_, idle);
    EXPECT_EQ(task.task_time_[running], 0u);
    op.Cancel();  // cancelled already: nothing
    EXPECT_EQ(op.cancel_inprocessing, 0);
}

TEST(QvxOp, SecondRunWithoutResetIsRefused) {
    SegTask task;
    SegTask::Prepare(task);
    TestOp op;
    op.Reset();
    op.SetTask(&task);
    EXPECT_EQ(op(), 0);
    // The first accepted run of an op is what moves the task to running and stamps that time.
    EXPECT_EQ(task.status_, running);
    EXPECT_NE(task.task_time_[running], 0u);
    op.Fni();
    // Finishing does not make an op runnable again. The second call is turned away before Infer,
    // so runs stays at 1.
    EXPECT_EQ(op(), KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(op.runs, 1);
    op.Reset();
    EXPECT_EQ(op(), 0);  // Reset makes it runnable again
}

TEST(QvxOp, CancelWhileProcessingCallsTheHookOnce) {
    HeldOp held;
    TestOp& op = held.op;
    ASSERT_TRUE(held.Start());
    op.Cancel();  // opens the gate through CancelInprocessing
    EXPECT_EQ(op.cancel_inprocessing, 1);
    // Cancelling a running op is only a request: the hook is called, but the status stays
    // processing and the run ends by itself, here with 0.
    EXPECT_EQ(op.status_, QVXOp::processing);
    ASSERT_EQ(held.run.wait_for(qvx_test::kWaitBound), std::future_status::ready);
    EXPECT_EQ(held.run.get(), 0);
    // Only now does the op become done; the return from operator() did not do it.
    op.Fni();
    op.Cancel();  // done: nothing
    EXPECT_EQ(op.cancel_inprocessing, 1);
    EXPECT_EQ(op.status_, QVXOp::done);
}

TEST(QvxOp, FailedPreprocessSkipsInfer) {
    SegTask task;
    SegTask::Prepare(task);
    PreprocessFails op;
    op.Reset();
    op.SetTask(&task);
    EXPECT_EQ(op(), -300003);
    EXPECT_EQ(op.runs, 0);
    // Infer was never entered, so nothing may be marked as in progress.
    EXPECT_FALSE(op.in_process_);
    // A failed run leaves the op in processing as well: reaching done is left to Fni, which this
    // test does not call.
    EXPECT_EQ(op.status_, QVXOp::processing);
}

TEST(QvxOp, ReleaseWaitsForAnInferInProgress) {
    HeldOp held;
    TestOp& op = held.op;
    op.name_ = "named";
    ASSERT_TRUE(held.Start());
    // Zero means that the releasing thread has not begun yet.
    std::atomic<pid_t> tid{0};
    auto release = std::async(std::launch::async, [&] {
        tid = qvx_test::CurrentThreadId();
        return op.Release();
    });
    // A wait of zero seconds only polls the future and does not block.
    auto ready = [&release] { return release.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Release cannot end while Infer runs: its thread goes to sleep first.
    ASSERT_TRUE(qvx_test::WaitFor([&tid] { return tid.load() != 0; }));
    // Ends when the thread sleeps or when Release has returned. The next check tells the two
    // apart: asleep and not ready means that Release is blocked on the held Infer.
    ASSERT_TRUE(qvx_test::WaitUntilAsleepOr(tid, ready));
    EXPECT_FALSE(ready());
    held.gate.Open();
    ASSERT_EQ(release.wait_for(qvx_test::kWaitBound), std::future_status::ready);
    EXPECT_EQ(release.get(), 0);
    EXPECT_EQ(held.run.get(), 0);
    // Release also clears the name set above, so the op keeps nothing of its last use.
    EXPECT_EQ(op.GetName(), "");
}

TEST(QvxOp, RelayRequestNeedsTheOpsOwnData) {
    TestOp empty;
    EXPECT_EQ(empty.SerializeReq(), KX_QVX_ERR_INVALID_ARGUMENT);  // zero-size buffer
    SizedOp sized;
    // The size of 64 gets a buffer allocated before the default SerializeData fails, which is why
    // req_buf_ has an address in spite of the error.
    EXPECT_EQ(sized.SerializeReq(), -1);  // no SerializeData of its own
    EXPECT_NE(sized.req_buf_.virt_addr, 0u);
    EXPECT_EQ(sized.DeSerializeData(uint64_t{0}, uint64_t{0}), -1);
}

// A relayed op reads its 64-byte record from the buffer a client named.
class RecordOp : public SizedOp {
public:
    // Only counts the calls, so a test can see whether the record was reached at all.
    int DeSerializeData(uint64_t, uint64_t) override {
        ++reads;
        return 0;
    }
    int reads = 0;
};

TEST(QvxOp, RecordIsReadOnlyWhenItLiesInsideTheClientsBuffer) {
    constexpr uint64_t kSize = 4096;
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMallocCached(&mem, kSize, 0), 0);
    struct Case {
        uint64_t offset;
        int result;
    };
    // The record is 64 bytes long. At offset 4032 it ends exactly at 4096 and is accepted; at 4033
    // it would end at 4097, one byte too far. At 4095 the start lies inside the buffer but 63
    // bytes do not, so checking the start alone is not enough.
    const Case cases[] = {{0, 0}, {kSize - 64, 0}, {kSize - 63, KX_QVX_ERR_MEM_INVALID},
                          {kSize - 1, KX_QVX_ERR_MEM_INVALID}};
    for (const Case& c : cases) {
        kx_mem_common_buf_t desc;
        ASSERT_EQ(SerializeBuffer(&desc, reinterpret_cast<uint64_t>(mem.virAddr) + c.offset), 0);
        RecordOp op;
        // The call is qualified because the two-argument override in RecordOp hides the base
        // class's one-argument overload.
        EXPECT_EQ(op.QVXOp::DeSerializeData(&desc), c.result) << c.offset;
        // A refused address must be turned down before the record is read, and must leave no
        // imported buffer behind.
        EXPECT_EQ(op.reads, c.result == 0 ? 1 : 0) << c.offset;
        EXPECT_EQ(op.imported_bufs_.size(), c.result == 0 ? 1U : 0U) << c.offset;
        // Comes while the memory behind the descriptor still exists; it is freed only after the
        // loop.
        op.Release();
    }
    EXPECT_EQ(kxQVXFree(&mem), 0);
}

TEST(QvxOp, DebugInfoOfAFreshOp) {
    TestOp op;
    op.Reset();
    // The whole text is compared, so any change to the wording or the order of fields shows up
    // here. Without a core the id is -1.
    EXPECT_EQ(op.DebugInfo(), "op_type: TestOp, running_core_id: -1, timestampe: [0, 0]");
    SegTask task;
    task.task_id_ = 31;
    task.sched_param_.customId = -4;
    task.task_time_[submitted] = 99;
    op.SetTask(&task);
    // The op answers these questions from its task: the op id is the task's id 31. SetErrorCode
    // goes the other way and writes into the task.
    EXPECT_EQ(op.GetOpId(), 31u);
    EXPECT_EQ(op.GetCustomId(), -4);
    EXPECT_EQ(op.GetTaskTime(submitted), 99u);
    op.SetErrorCode(-300002);
    EXPECT_EQ(task.error_code_, -300002);
}

TEST(QvxTask, DescriptionIsBuiltOnceAfterSubmission) {
    SegTask task;
    SegTask::Prepare(task);
    // Before submission the text holds the description alone, as the parameters may still change.
    EXPECT_STREQ(task.CStr(), "{\"desc\":\"QVXTask\"}");
    task.sched_param_.priority = 5;
    task.sched_param_.customId = -3;
    ASSERT_EQ(task.CheckStatusAndUpdateSubmit(), 0);
    EXPECT_STREQ(task.CStr(), "{\"priority\":5,\"custom_id\":-3,\"desc\":\"QVXTask\"}");
    task.sched_param_.priority = 9;
    // The text was built at the first CStr after submission and is kept, so the later priority 9
    // does not appear.
    EXPECT_STREQ(task.CStr(), "{\"priority\":5,\"custom_id\":-3,\"desc\":\"QVXTask\"}");
    EXPECT_EQ(task.CheckStatusAndUpdateSubmit(), KX_QVX_ERR_API_USAGE);
}

TEST(QvxTask, CancelBeforeSchedulingCancelsNoOpAndYieldsNoSegment) {
    SegTask task;
    SegTask::Prepare(task);
    TestOp op;
    op.Reset();
    task.segments = {{&op}};
    ASSERT_EQ(task.CheckStatusAndUpdateSubmit(), 0);
    task.Cancel();
    EXPECT_EQ(task.error_code_, KX_QVX_ERR_TASK_FAILED);
    EXPECT_TRUE(task.cancelled_);
    EXPECT_EQ(op.status_, QVXOp::idle);
    // The error and the flag are set on the task alone. Asking for work afterwards gives an empty
    // segment, and next_seg still at 0 shows that the first one was never taken.
    EXPECT_TRUE(task.CheckAndNextSeg().empty());
    EXPECT_EQ(task.next_seg, 0u);
}

TEST(QvxTask, CancelReachesOnlyTheCurrentSegment) {
    SegTask task;
    SegTask::Prepare(task);
    TestOp first[2], later;
    for (auto& op : first) op.Reset();
    later.Reset();
    task.segments = {{&first[0], &first[1]}, {&later}};
    ASSERT_EQ(task.CheckStatusAndUpdateSubmit(), 0);
    // Set by hand, as no scheduler runs here. The ops are reached only through a segment already
    // taken, so CheckAndNextSeg must come before Cancel.
    task.status_ = scheduled;
    ASSERT_EQ(task.CheckAndNextSeg().size(), 2u);
    task.Cancel();
    EXPECT_EQ(first[0].status_, QVXOp::cancelled);
    EXPECT_EQ(first[1].status_, QVXOp::cancelled);
    EXPECT_EQ(later.status_, QVXOp::idle);
    FniTask(&task);
    task.Cancel();  // done: unchanged
    EXPECT_EQ(task.status_, done);
}

TEST(QvxTask, NeverSubmittedCountsAsFinished) {
    SegTask task;
    SegTask::Prepare(task);
    // The question changes the task: asked of one that was never submitted, it answers false and
    // moves the status to done, so the second call answers true.
    EXPECT_FALSE(task.CheckIfIsSubmitted());
    EXPECT_EQ(task.status_, done);
    EXPECT_TRUE(task.CheckIfIsSubmitted());
}

// A reused task starts with no parameters and no segment of its last use.
TEST(QvxTask, ResetForgetsTheLastUse) {
    SegTask task;
    SegTask::Prepare(task);
    TestOp op;
    op.Reset();
    task.segments = {{&op}};
    // Non-zero values in every field, so that one left over after Reset would be seen by the
    // comparison.
    task.sched_param_ = {9, 8, 7, 6};
    task.multi_core_ = true;
    task.CheckAndNextSeg();
    task.Reset();
    kxQVXSchedParam zero{};
    EXPECT_EQ(std::memcmp(&task.sched_param_, &zero, sizeof(zero)), 0);
    EXPECT_FALSE(task.multi_core_);
    EXPECT_TRUE(task.CurrentSegment().empty());
    // Cancel reaches the ops of the current segment when the task is scheduled. Without this line
    // the op would stay idle even if Reset had kept the old segment.
    task.status_ = scheduled;
    task.Cancel();
    EXPECT_EQ(op.status_, QVXOp::idle);  // the old segment's op is untouched
}

}  // namespace
