// The signal task: its segments and backend mask, its release, its relay
// request, and the service's rebuilding of a relayed task from a client's
// appendix, whose counts are checked against the buffer that holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hpl/hpl_task.h"
#include "hpl_test_util.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task_factory.h"
#include "dspop/dsp_op_table.h"

namespace {

using namespace vantor::qvx;
using hpl::HPLTask;
using hpl_test::AsService;
using hpl_test::At;
using hpl_test::ComplexData;

class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// The initializer runs before main, so the environment is registered before the tests start;
// GoogleTest owns the object and deletes it.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

std::unique_ptr<HPLTask> NewTask() {
    auto task = std::make_unique<HPLTask>();
    task->Reset();
    return task;
}

// An op whose release gives a chosen result.
class ReleaseResultOp : public QVXOp {
public:
    explicit ReleaseResultOp(int result) : result_(result) {}
    int Infer() override { return 0; }
    int64_t CheckBackend(BackendType) override { return 0; }
    std::vector<uint8_t> GetSupportBackends() override { return {DSP}; }
    // The base release still runs for its effects, but its result is dropped so that the test's
    // own value reaches the task.
    int Release() override {
        QVXOp::Release();
        return result_;
    }

private:
    int result_;
};

// A true flag opens a new segment and false joins the latest one, so a and b share the first
// segment and c stands alone in the second.
TEST(HPLTaskSegments, SegmentsAreHandedOutOnceInOrderWithoutWrapping) {
    hpl_test::LogCapture log;
    // The line counted further down is a debug record, hence the debug level.
    vnlog_wrapper::VantorLogWrapper::Instance()->SetLogLevel("HPL", vnlog_wrapper::log_debug);
    auto task = NewTask();
    HPLFFT1DDspOp a, b;
    HPLFFT2DDspOp c;
    task->AddOp(&a, true);
    task->AddOp(&b, false);
    task->AddOp(&c, true);
    EXPECT_EQ(task->GetNextSeg(), (std::vector<QVXOp*>{&a, &b}));
    EXPECT_EQ(task->GetNextSeg(), std::vector<QVXOp*>{&c});
    // Takes what has been logged so far, so that the count below covers just the two calls made
    // past the end.
    log.Take();
    EXPECT_TRUE(task->GetNextSeg().empty());
    EXPECT_TRUE(task->GetNextSeg().empty());
    // The cursor stays at the segment count when nothing is left: two more calls do not move it to
    // 4 or back to 0.
    EXPECT_EQ(task->cur_seg_num_, 2U);
    EXPECT_EQ(hpl_test::Lines(log.Take(), "[HPL:D] hpl task has no next seg, total seg is 2, but cur_seg_num_ is 2\n"),
              2);
    EXPECT_EQ(task->GetSupportBackend(), TaskSchedule::GetIns()->SupportBackendTrans(DSP));
    EXPECT_EQ(task->GetTypeId(), 35);
    EXPECT_STREQ(task->GetType(), "HPLTask");
    task->Reset();
    EXPECT_TRUE(task->segments_.empty());
    EXPECT_EQ(task->GetSupportBackend(), 0U);
    EXPECT_EQ(task->cur_seg_num_, 0U);
}

TEST(HPLTaskRelease, GivesTheLastOpsResultOrZeroWithoutOps) {
    auto empty = NewTask();
    EXPECT_EQ(empty->Release(), 0);
    EXPECT_EQ(empty->status_, released);
    auto task = NewTask();
    // Two different failures, in segments of their own, tell the last result apart from the first
    // (-5) or a sum (-12).
    ReleaseResultOp first(-5), last(-7);
    task->AddOp(&first, true);
    task->AddOp(&last, true);
    EXPECT_EQ(task->Release(), -7);
    EXPECT_TRUE(task->segments_.empty());
    EXPECT_EQ(task->status_, released);
}

// A client task of FFT ops over shared data; ops beyond the first join the
// first segment.
struct ClientTask {
    ComplexData src{KX_HPL_DATA_TYPE_F32, 0, 64};
    ComplexData dst{KX_HPL_DATA_TYPE_F32, 0, 64};
    std::unique_ptr<HPLTask> task = NewTask();
    HPLFFT1DDspOp fft;
    HPLIFFT1DDspOp ifft;

    explicit ClientTask(bool two_ops = false) {
        fft.Reset();
        ifft.Reset();
        // The casts give both pointers one type; a braced list of two different pointer types
        // would not compile here.
        for (DspBaseOp* op : {static_cast<DspBaseOp*>(&fft), static_cast<DspBaseOp*>(&ifft)}) {
            auto* spec = static_cast<FFTSpec*>(op->mem_.virAddr);
            spec->src = src.data();
            spec->dst = dst.data();
        }
        // Arbitrary marks that the service test reads back from the rebuilt task.
        task->sched_param_.priority = 9;
        task->sched_param_.customId = 77;
        task->AddOp(&fft, true);
        if (two_ops) task->AddOp(&ifft, false);
    }
    // Runs while the ops are still alive: as members declared after the task, they are destroyed
    // before it.
    ~ClientTask() { task->Release(); }
};

TEST(HPLTaskRelay, OneOpMakesAnAppendixOf87Bytes) {
    ClientTask client;
    // 32 bytes of scheduling parameters, a 16-bit count, an 8-bit count, then a 4-byte type id and
    // a 48-byte buffer record for the op: 32 + 2 + 1 + 4 + 48 = 87.
    ASSERT_EQ(client.task->GetSerializeDataSize(), 87U);
    ASSERT_EQ(client.task->SerializeReq(), 0);
    ASSERT_EQ(client.task->msg_.size(), kRelayRequestSize);
    EXPECT_EQ(At<int32_t>(client.task->msg_.data(), 0), 35);
    // The message carries the buffer's record, not the appendix itself, which is read through the
    // buffer's address below.
    EXPECT_EQ(std::memcmp(client.task->msg_.data() + 24, &client.task->req_buf_, 48), 0);
    EXPECT_GE(client.task->req_buf_.size, 87U);
    const auto* appendix = reinterpret_cast<const uint8_t*>(client.task->req_buf_.virt_addr);
    EXPECT_EQ(std::memcmp(appendix, &client.task->sched_param_, 32), 0);
    EXPECT_EQ(At<uint16_t>(appendix, 32), 1);
    EXPECT_EQ(appendix[34], 1);
    // Offset 35 is not aligned for an int32_t, so the value is copied out rather than read through
    // a cast pointer.
    EXPECT_EQ(At<int32_t>(appendix, 35), 4096);
    EXPECT_EQ(std::memcmp(appendix + 39, &client.fft.req_buf_, 48), 0);
}

TEST(HPLTaskRelay, TheResponseIsTheBaseTasksAndLeavesTheOpsMappings) {
    ClientTask client;
    ASSERT_EQ(client.task->SerializeReq(), 0);
    // Without a mapping made by the request, the checks after the response would prove nothing.
    ASSERT_TRUE(client.fft.mapped_);
    uint8_t response[72] = {};
    EXPECT_EQ(client.task->DeSerializeRsp(response, sizeof(response)), 0);
    // No op takes part: the mappings stay until the op is released.
    EXPECT_TRUE(client.fft.mapped_);
    // The destructor releases the task again, by then with no segments left.
    client.task->Release();
    EXPECT_FALSE(client.fft.mapped_);
}

TEST(HPLTaskRelay, TheServiceRebuildsEachOpAsASegmentOfItsOwn) {
    ClientTask client(true);
    ASSERT_EQ(client.task->segments_.size(), 1U);
    // A second op adds 52 bytes (type id and buffer record) but no further count: 34 + 1 + 104 =
    // 139.
    ASSERT_EQ(client.task->GetSerializeDataSize(), 34U + 1 + 2 * 52);
    ASSERT_EQ(client.task->SerializeReq(), 0);
    // A failed ASSERT inside the lambda returns from the lambda, not from the test body.
    AsService([&] {
        QVXBaseTask* base = QVXTaskFactory::GetIns().Create(35);
        ASSERT_NE(base, nullptr);
        auto* task = dynamic_cast<HPLTask*>(base);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(task->DeSerializeReq(client.task->msg_.data(), static_cast<int>(client.task->msg_.size())), 0);
        EXPECT_EQ(task->GetPriority(), 9);
        EXPECT_EQ(task->sched_param_.customId, 77);
        // The client's grouping is not kept: one segment of two ops comes back as two segments of
        // one, in the same order.
        ASSERT_EQ(task->segments_.size(), 2U);
        ASSERT_EQ(task->segments_[0].size(), 1U);
        ASSERT_EQ(task->segments_[1].size(), 1U);
        EXPECT_EQ(task->segments_[0][0]->GetTypeId(), 4096);
        EXPECT_EQ(task->segments_[1][0]->GetTypeId(), 4097);
        auto* op = dynamic_cast<DspBaseOp*>(task->segments_[1][0]);
        ASSERT_NE(op, nullptr);
        // The rebuilt op refers to the client's block at the same address, not to a block of its
        // own.
        EXPECT_EQ(op->mem_.virAddr, client.ifft.mem_.virAddr);
        EXPECT_EQ(op->mem_.memSize, 120U);
        EXPECT_EQ(task->Release(), 0);
        task->Free();
    });
}

TEST(HPLTaskRegistration, TheServiceMakesSignalTasksFromItsOwnPool) {
    AsService([] {
        QVXBaseTask* a = QVXTaskFactory::GetIns().Create(35);
        QVXBaseTask* b = QVXTaskFactory::GetIns().Create(35);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_STREQ(a->GetType(), "HPLTask");
        EXPECT_EQ(hpl::HPLServiceTaskPool::GetIns().Capacity(), 4096U);
        a->Free();
        // The freed task is handed out again while b is still in use, so a is live once more and
        // the Free that follows is its second, matching this second Create.
        EXPECT_EQ(QVXTaskFactory::GetIns().Create(35), a);
        a->Free();
        b->Free();
    });
}

}  // namespace
