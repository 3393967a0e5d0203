// The vision task: its segments and backend mask, its relay request and
// response, the rebuilding of a relayed task from a client's payload, and
// the registrations that loading the library makes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task_factory.h"
#include "dspop/dsp_op_table.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using vantor::qvx::vp::VPTask;
using dsp_test::Mappings;
using dsp_test::TestImage;

// GoogleTest calls SetUp once, after the program enters RUN_ALL_TESTS and before the first test,
// so the DSP cores are configured by the time a test body runs.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registration happens during static initialization, ahead of main. GoogleTest takes ownership of
// the environment and deletes it, so the pointer must not be freed here; it is kept only because a
// namespace-scope call needs a variable to initialize.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Copies the bytes out instead of casting the pointer, because packed fields can sit at odd
// offsets: the type id in the payload is an int32_t at offset 35. There is no bounds check, so the
// caller must ensure that offset + sizeof(V) lies within the buffer.
template <typename V>
V At(const void* data, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

// A fresh task that is handed back to nobody.
std::unique_ptr<VPTask> NewTask() {
    auto task = std::make_unique<VPTask>();
    task->Reset();
    return task;
}

using dsp_test::AsService;

// Three ops added one by one give three segments of one op each, and GetNextSeg walks them in the
// order of adding.
TEST(VPTaskSegments, EachAddedOpIsASegmentHandedOutInOrder) {
    auto task = NewTask();
    VPFlipDspOp a, b, c;
    for (QVXOp* op : {static_cast<QVXOp*>(&a), static_cast<QVXOp*>(&b), static_cast<QVXOp*>(&c)}) {
        task->AddOp(op, true);
    }
    ASSERT_EQ(task->segments_.size(), 3U);
    EXPECT_EQ(task->GetNextSeg(), std::vector<QVXOp*>{&a});
    EXPECT_EQ(task->GetNextSeg(), std::vector<QVXOp*>{&b});
    EXPECT_EQ(task->GetNextSeg(), std::vector<QVXOp*>{&c});
    // Running off the end yields an empty segment, and the cursor stays at 3 instead of counting
    // the extra call.
    EXPECT_TRUE(task->GetNextSeg().empty());
    EXPECT_EQ(task->cur_seg_num_, 3U);
    // Ops of one backend widen the mask once, not by a sum.
    EXPECT_EQ(task->GetSupportBackend(), TaskSchedule::GetIns()->SupportBackendTrans(DSP));
    EXPECT_EQ(task->GetTypeId(), 34);
    EXPECT_STREQ(task->GetType(), "VPTask");
    // Reset has to clear the segments, the backend mask and the cursor together; a cursor left at
    // 3 would make a reused task skip its first new segments.
    task->Reset();
    EXPECT_TRUE(task->segments_.empty());
    EXPECT_EQ(task->GetSupportBackend(), 0U);
    EXPECT_EQ(task->cur_seg_num_, 0U);
}

TEST(VPTaskSegments, ReleaseOfAnEmptyTaskMarksItReleased) {
    auto task = NewTask();
    EXPECT_TRUE(task->GetNextSeg().empty());
    // With no ops, the payload is just the 32 bytes of scheduling parameters and a 16-bit count:
    // 32 + 2 = 34.
    EXPECT_EQ(task->GetSerializeDataSize(), 34U);
    EXPECT_EQ(task->Release(), 0);
    EXPECT_EQ(task->status_, released);
}

// A client-side task of one resize op over shared images.
struct ClientTask {
    // The images are declared before the task and the op, so they are destroyed after both, and
    // the image data stays valid for as long as the op's spec refers to it.
    TestImage src{64, 16, KX_VP_IMAGE_FORMAT_NV12};
    TestImage dst{32, 16};
    std::unique_ptr<VPTask> task = NewTask();
    VPResizeDspOp op;

    ClientTask() {
        op.Reset();
        op.spec()->src = src.image();
        op.spec()->dst = dst.image();
        task->sched_param_.priority = 9;
        task->sched_param_.customId = 77;
        task->AddOp(&op, true);
    }
};

TEST(VPTaskRelay, TheRequestNamesAPayloadOfOneRecordPerOp) {
    ClientTask client;
    // One op adds 53 bytes to the 34 of an empty task: a one-byte count, a four-byte type id and a
    // 48-byte buffer descriptor, so 34 + 1 + 4 + 48 = 87.
    ASSERT_EQ(client.task->GetSerializeDataSize(), 87U);
    const uint32_t base = Mappings(0);
    ASSERT_EQ(client.task->SerializeReq(), 0);
    ASSERT_EQ(client.task->msg_.size(), kRelayRequestSize);
    // The message leads with the task's type id, the number that the service side passes to the
    // task factory.
    EXPECT_EQ(At<int32_t>(client.task->msg_.data(), 0), 34);
    // The message carries only the descriptor of the payload buffer, at offset 24; the payload
    // itself stays in the buffer that req_buf_ describes.
    EXPECT_EQ(std::memcmp(client.task->msg_.data() + 24, &client.task->req_buf_, 48), 0);
    const auto* payload = reinterpret_cast<const uint8_t*>(client.task->req_buf_.virt_addr);
    EXPECT_EQ(std::memcmp(payload, &client.task->sched_param_, 32), 0);
    EXPECT_EQ(At<uint16_t>(payload, 32), 1);
    EXPECT_EQ(payload[34], 1);
    EXPECT_EQ(At<int32_t>(payload, 35), 2048);
    // The last field runs from 39 to 87, which is exactly the serialized size.
    EXPECT_EQ(std::memcmp(payload + 39, &client.op.req_buf_, 48), 0);
    // The op's own buffer holds its record descriptor; its images are
    // mapped for both cores until the response.
    const auto* record = reinterpret_cast<const uint64_t*>(client.op.req_buf_.virt_addr);
    EXPECT_EQ(record[0], client.op.mem_.phyAddr);
    EXPECT_EQ(record[1], reinterpret_cast<uint64_t>(client.op.mem_.virAddr));
    EXPECT_EQ(record[2], 120U);
    EXPECT_EQ(Mappings(0), base + 3);
    EXPECT_EQ(Mappings(1), base + 3);
    // An all-zero response has error code 0 in its first four bytes, which counts as success, so
    // the images are unmapped here without a call to Release.
    uint8_t response[72] = {};
    EXPECT_EQ(client.task->DeSerializeRsp(response, sizeof(response)), 0);
    EXPECT_EQ(Mappings(0), base);
    EXPECT_EQ(Mappings(1), base);
}

TEST(VPTaskRelay, AnErrorResponseLeavesTheUnmappingToTheRelease) {
    ClientTask client;
    const uint32_t base = Mappings(0);
    ASSERT_EQ(client.task->SerializeReq(), 0);
    uint8_t response[72] = {};
    const int32_t code = KX_QVX_ERR_DSP_SCALING;
    std::memcpy(response, &code, sizeof(code));
    // The return value tells only that the response was read. The failure of the task itself
    // travels in error_code_.
    EXPECT_EQ(client.task->DeSerializeRsp(response, sizeof(response)), 0);
    EXPECT_EQ(client.task->error_code_, code);
    // After a failed task the op still holds its mappings, so a client that skips Release on this
    // path would leak them on both cores.
    EXPECT_TRUE(client.op.mapped_);
    client.task->Release();
    EXPECT_FALSE(client.op.mapped_);
    EXPECT_EQ(Mappings(0), base);
}

TEST(VPTaskRelay, AnOpThatCannotMapFailsTheRequest) {
    ClientTask client;
    // Without a virtual address the destination cannot be mapped, and SerializeReq reports the
    // op's failure as a failure of the whole task.
    client.op.spec()->dst.dataVirAddr = nullptr;
    EXPECT_EQ(client.task->SerializeReq(), KX_QVX_ERR_TASK_FAILED);
}

TEST(VPTaskRelay, TheServiceRebuildsTheTaskAndAdoptsTheClientRecord) {
    ClientTask client;
    ASSERT_EQ(client.task->SerializeReq(), 0);
    // A fatal assertion in here returns from the lambda only, so the client's Release below still
    // runs.
    AsService([&] {
        QVXBaseTask* base = QVXTaskFactory::GetIns().Create(34);
        ASSERT_NE(base, nullptr);
        auto* task = dynamic_cast<VPTask*>(base);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(task->DeSerializeReq(client.task->msg_.data(), static_cast<int>(client.task->msg_.size())), 0);
        EXPECT_EQ(task->task_id_, client.task->task_id_);
        EXPECT_EQ(task->GetPriority(), 9);
        EXPECT_EQ(task->sched_param_.customId, 77);
        ASSERT_EQ(task->segments_.size(), 1U);
        ASSERT_EQ(task->segments_[0].size(), 1U);
        auto* op = dynamic_cast<DspBaseOp*>(task->segments_[0][0]);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->GetTypeId(), 2048);
        EXPECT_TRUE(op->isRelayService_);
        // Equal addresses show that the service's op points at the client's record and holds no
        // copy. The client task therefore has to outlive the service's work, and it is released
        // last.
        EXPECT_EQ(op->mem_.phyAddr, client.op.mem_.phyAddr);
        EXPECT_EQ(op->mem_.virAddr, client.op.mem_.virAddr);
        EXPECT_EQ(op->mem_.memSize, 120U);
        // The service answers with the error code alone.
        task->error_code_ = KX_QVX_ERR_DSP_SCALING;
        EXPECT_EQ(task->SerializeRsp(), 0);
        EXPECT_EQ(At<int32_t>(task->msg_.data(), 0), KX_QVX_ERR_DSP_SCALING);
        EXPECT_EQ(task->Release(), 0);
        task->Free();
    });
    client.task->Release();
}

// A request whose payload the test writes byte by byte.
// ---- registrations ----

TEST(Registration, EveryDspOpAndTheVisionTaskCanBeMadeByTheirIds) {
    AsService([] {
        std::vector<int> ids;
        // The ids form two ranges, 28 from 2048 to 2075 and 4 from 4096 to 4099. A newly
        // registered op needs its range extended here, and the check for 2076 below moved on.
        for (int id = 2048; id <= 2075; ++id) ids.push_back(id);
        for (int id = 4096; id <= 4099; ++id) ids.push_back(id);
        for (int id : ids) {
            QVXOp* op = QVXOpFactory::GetIns().Create(id);
            ASSERT_NE(op, nullptr) << id;
            EXPECT_EQ(op->GetTypeId(), id);
            EXPECT_STREQ(op->GetType(), DspOpName(id));
            EXPECT_EQ(op->backend_type_, kNoBackend);
            op->Free();
        }
        // The loop compares the ops with the library's own name table, so a mistake shared by both
        // would pass; these literal names pin a few entries independently.
        EXPECT_STREQ(QVXOpFactory::GetIns().Create(2048)->GetType(), "VPResizeDspOp");
        EXPECT_STREQ(QVXOpFactory::GetIns().Create(4096)->GetType(), "HPLFFT1DDspOp");
        EXPECT_STREQ(QVXOpFactory::GetIns().Create(4099)->GetType(), "HPLIFFT2DDspOp");
        // One past the end of the first range, an unregistered id gives null instead of an op.
        EXPECT_EQ(QVXOpFactory::GetIns().Create(2076), nullptr);
        QVXBaseTask* task = QVXTaskFactory::GetIns().Create(34);
        ASSERT_NE(task, nullptr);
        EXPECT_STREQ(task->GetType(), "VPTask");
        task->Free();
        EXPECT_EQ(QVXTaskFactory::GetIns().Create(35), nullptr);
    });
}

TEST(ServicePool, TheFourThousandNinetySeventhOpOfATypeIsRefused) {
    AsService([] {
        std::vector<QVXOp*> ops;
        // The ops are held, not freed, so that all 4096 are out at once; freeing inside the loop
        // would hand the same op out again and never reach the limit.
        for (int i = 0; i < 4096; ++i) {
            QVXOp* op = QVXOpFactory::GetIns().Create(2052);
            ASSERT_NE(op, nullptr) << i;
            ops.push_back(op);
        }
        EXPECT_EQ(QVXOpFactory::GetIns().Create(2052), nullptr);
        // Another type's pool is not affected.
        QVXOp* other = QVXOpFactory::GetIns().Create(2053);
        ASSERT_NE(other, nullptr);
        other->Free();
        // A returned op comes back without a new one being made.
        QVXOp* last = ops.back();
        ops.pop_back();
        last->Free();
        // With 4095 ops out there is room for one more, and the pool hands back the very pointer
        // that was just returned.
        EXPECT_EQ(QVXOpFactory::GetIns().Create(2052), last);
        ops.push_back(last);
        for (QVXOp* op : ops) op->Free();
    });
}

TEST(ServicePool, AReturnTooManyIsDroppedAndTheLastReturnedComesOutFirst) {
    AsService([] {
        QVXOp* a = QVXOpFactory::GetIns().Create(2054);
        QVXOp* b = QVXOpFactory::GetIns().Create(2054);
        ASSERT_NE(a, b);
        a->Free();
        b->Free();
        // Two ops were handed out and both are already back. If this third return were stored, the
        // next two calls to Create would both give b, and two users would share one op.
        b->Free();  // one more than was handed out
        EXPECT_EQ(QVXOpFactory::GetIns().Create(2054), b);
        EXPECT_EQ(QVXOpFactory::GetIns().Create(2054), a);
        // The two stored ops are out again, so a third request must produce a different object.
        // Together with the order b, then a, this proves that the extra return left nothing
        // behind.
        QVXOp* c = QVXOpFactory::GetIns().Create(2054);
        EXPECT_NE(c, a);
        EXPECT_NE(c, b);
        for (QVXOp* op : {a, b, c}) op->Free();
    });
}

}  // namespace
