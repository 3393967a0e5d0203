// A vision task with a DSP op through the platform core, the DSP client and
// the simulated firmware, in one process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kx_qvx.h"
#include "qvx/task/qvx_task.h"
#include "dspop/dsp_op_table.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using vantor::qvx::vp::VPTask;
using dsp_test::Mappings;
using dsp_test::TestImage;

constexpr uint16_t kResize = 2048;

class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        dsp_test::RemoveDspFixedNames();
        kx_ipcfhal_sim_reset();
        kx_vdsp_test_reset_cores();
        // The monitor is what notices a core going offline.
        setenv("KX_DSP_ENABLE_MONITOR", "true", 1);
        dsp_test::ConfigureDspCores();
    }
    void TearDown() override { dsp_test::RemoveDspFixedNames(); }
};
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

void SetReply(int32_t code, int32_t delay_ms = 0, bool lost = false) {
    kx_ipcfhal_sim_behavior_t behavior{};
    behavior.code = code;
    behavior.delay_ms = delay_ms;
    behavior.lost = lost ? 1 : 0;
    kx_ipcfhal_sim_set_behavior(kResize, &behavior);
}

// A resize of a 64x16 NV12 image to 32x16 on the given core, as a task of
// the vision library's pool would carry it.
class ResizeRun : public ::testing::Test {
protected:
    void SetUp() override {
        SetReply(0);
        task_ = vp::VPTaskPool::Alloc();
        ASSERT_NE(task_, nullptr);
        op_ = ClientOpPool<VPResizeDspOp>::Alloc();
        ASSERT_NE(op_, nullptr);
        ResizeSpec spec{};
        spec.src = src_.image();
        spec.dst = dst_.image();
        spec.interp_type = KX_VP_INTER_LINEAR;
        op_->InitSpec(spec);
        task_->AddOp(op_, true);
        base_[0] = Mappings(0);
        base_[1] = Mappings(1);
    }
    void TearDown() override {
        SetReply(0);
        if (handle_ != nullptr) {
            EXPECT_EQ(kxQVXReleaseTask(handle_), 0);
        }
    }

    int32_t Submit(uint64_t core_mask = KX_QVX_DSP_CORE_0) {
        requests_before_ = kx_ipcfhal_sim_request_count();
        int32_t rc = QVXTask::StashOrSyncRun(&handle_, task_, "dsp_op_run_test");
        if (rc != 0) return rc;
        kxQVXSchedParam param{};
        param.priority = 5;
        param.backend = core_mask;
        return kxQVXSubmitTask(handle_, &param);
    }
    int32_t Run(uint64_t core_mask = KX_QVX_DSP_CORE_0) {
        int32_t rc = Submit(core_mask);
        return rc != 0 ? rc : kxQVXWaitTaskDone(handle_, dsp_test::kWaitMs);
    }
    bool RequestSent() { return kx_ipcfhal_sim_wait_requests(requests_before_ + 1, dsp_test::kWaitMs) != 0; }
    bool BuffersUnmapped() { return Mappings(0) == base_[0] && Mappings(1) == base_[1]; }

    TestImage src_{64, 16, KX_VP_IMAGE_FORMAT_NV12};
    TestImage dst_{32, 16, KX_VP_IMAGE_FORMAT_NV12};
    VPTask* task_ = nullptr;
    VPResizeDspOp* op_ = nullptr;
    kxQVXTaskHandle handle_ = nullptr;
    uint32_t base_[2] = {};
    int32_t requests_before_ = 0;
};

TEST_F(ResizeRun, RunsOnItsCoreWithItsRecordAndUnmapsAfterTheAnswer) {
    for (int core : {0, 1}) {
        SetReply(0, 300);
        ASSERT_EQ(Submit(core == 0 ? KX_QVX_DSP_CORE_0 : KX_QVX_DSP_CORE_1), 0);
        ASSERT_TRUE(RequestSent());
        // While the call is out both images are mapped for that core only.
        EXPECT_EQ(Mappings(core), base_[core] + 4);
        EXPECT_EQ(Mappings(1 - core), base_[1 - core]);
        EXPECT_EQ(kxQVXWaitTaskDone(handle_, dsp_test::kWaitMs), 0);
        EXPECT_TRUE(BuffersUnmapped());
        dsp_test::SentRequest sent;
        ASSERT_TRUE(dsp_test::GetRequest(requests_before_, &sent));
        EXPECT_EQ(sent.core, core);
        // The handle is the call's own number, not the op's address.
        EXPECT_NE(sent.op, 0u);
        EXPECT_NE(sent.op, reinterpret_cast<uint64_t>(static_cast<QVXASyncCallBackOp*>(op_)));
        EXPECT_EQ(sent.command, kResize);
        EXPECT_EQ(sent.spec_size, sizeof(ResizeSpec));
        EXPECT_EQ(sent.spec_addr, op_->mem_.phyAddr);
        EXPECT_EQ(sent.custom_id, 0);
        EXPECT_EQ(op_->rpcCtrlParam_.coreId, core);
        // The record carries the address the DSP core sees the source under.
        const uint64_t word = op_->spec()->src.dataPhyAddr;
        EXPECT_NE(core == 0 ? (word & 0xffffffffULL) : (word >> 32), 0U);
        EXPECT_EQ(kxQVXReleaseTask(handle_), 0);
        handle_ = nullptr;
        // Released task and op go back to their pools and come out again.
        ASSERT_EQ(vp::VPTaskPool::Alloc(), task_);
        ASSERT_EQ(ClientOpPool<VPResizeDspOp>::Alloc(), op_);
        task_->AddOp(op_, true);
    }
}

TEST_F(ResizeRun, DspErrorsBecomeTheTaskResult) {
    struct Case {
        int32_t reply;
        int32_t result;
    } cases[] = {{-7000001, KX_QVX_ERR_INVALID_ARGUMENT},
                 {-7000014, KX_QVX_ERR_DSP_SCALING},
                 {-7000099, KX_QVX_ERR_TASK_FAILED}};
    for (const Case& c : cases) {
        SetReply(c.reply);
        EXPECT_EQ(Run(), c.result) << c.reply;
        EXPECT_EQ(op_->error_code_, c.result);
        EXPECT_TRUE(BuffersUnmapped()) << c.reply;
        EXPECT_EQ(kxQVXReleaseTask(handle_), 0);
        handle_ = nullptr;
        ASSERT_EQ(vp::VPTaskPool::Alloc(), task_);
        ASSERT_EQ(ClientOpPool<VPResizeDspOp>::Alloc(), op_);
        task_->AddOp(op_, true);
    }
}

TEST_F(ResizeRun, ACoreThatGoesOfflineFailsTheOpAndUnmapsIt) {
    SetReply(0, 0, true);
    ASSERT_EQ(Submit(), 0);
    ASSERT_TRUE(RequestSent());
    // The monitor opens its state descriptors on its own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dsp_test::kWaitMs);
    while (kx_vdsp_test_open_fds(0) < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    kx_ipcfhal_sim_set_core_online(0, 0);
    kx_vdsp_test_set_state(0, KX_VDSP_STATE_OFFLINE);
    EXPECT_EQ(kxQVXWaitTaskDone(handle_, dsp_test::kWaitMs), KX_QVX_ERR_TASK_FAILED);
    kx_vdsp_test_set_state(0, KX_VDSP_STATE_RUNNING);
    kx_ipcfhal_sim_set_core_online(0, 1);
    EXPECT_TRUE(BuffersUnmapped());
    // The op counts as answered once its completion has returned, which is
    // after the task it completes is seen done.
    EXPECT_TRUE(dsp_test::WaitUntil([&] { return !op_->AnswerPending(); }));
}

TEST_F(ResizeRun, AFailedSendUnmapsAndFailsTheTaskWithTheCallsCode) {
    // Every try of the send fails.
    kx_ipcfhal_sim_fail_send(3, -113);
    EXPECT_EQ(Run(), KX_QVX_ERR_DSP_INVALID);
    EXPECT_EQ(op_->error_code_, KX_QVX_ERR_DSP_INVALID);
    EXPECT_FALSE(op_->mapped_);
    EXPECT_FALSE(op_->AnswerPending());
    EXPECT_TRUE(BuffersUnmapped());
}

TEST_F(ResizeRun, ABufferThatCannotBeMappedFailsTheTaskBeforeAnythingIsSent) {
    op_->spec()->dst.uvVirAddr = nullptr;
    EXPECT_EQ(Run(), KX_QVX_ERR_DSP_MEM_MAP);
    EXPECT_EQ(kx_ipcfhal_sim_request_count(), requests_before_);
    EXPECT_TRUE(BuffersUnmapped());
}

TEST_F(ResizeRun, AnOpWithoutRecordFailsWithInvalidMemory) {
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    auto bare = std::make_unique<VPResizeDspOp>();
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    task_->segments_.clear();
    task_->AddOp(bare.get(), true);
    EXPECT_EQ(Run(), KX_QVX_ERR_MEM_INVALID);
    EXPECT_EQ(kx_ipcfhal_sim_request_count(), requests_before_);
    EXPECT_EQ(kxQVXReleaseTask(handle_), 0);
    handle_ = nullptr;
    op_->Free();
}

TEST_F(ResizeRun, AnOpIsNotReleasedWhileItsAnswerIsOutstanding) {
    SetReply(0, 500);
    ASSERT_EQ(Submit(), 0);
    ASSERT_TRUE(RequestSent());
    ASSERT_TRUE(op_->AnswerPending());
    // Released from another thread while the DSP still works: the release
    // waits for the answer and for the op's completion.
    EXPECT_EQ(op_->Release(), 0);
    EXPECT_FALSE(op_->AnswerPending());
    EXPECT_EQ(op_->status_.load(), QVXOp::done);
    EXPECT_TRUE(BuffersUnmapped());
    EXPECT_EQ(kxQVXWaitTaskDone(handle_, dsp_test::kWaitMs), 0);
}

TEST_F(ResizeRun, ReleasingTheRunningTaskWaitsForTheAnswer) {
    SetReply(0, 300);
    ASSERT_EQ(Submit(), 0);
    ASSERT_TRUE(RequestSent());
    EXPECT_EQ(kxQVXReleaseTask(handle_), 0);
    handle_ = nullptr;
    EXPECT_FALSE(op_->AnswerPending());
    EXPECT_TRUE(BuffersUnmapped());
}

// The caller gave up waiting and the DSP never answers: releasing the task
// waits only a bounded time, then withdraws the call and completes the op
// without it. The op goes back to its pool at once: no answer can reach it.
TEST_F(ResizeRun, ReleasingATaskWhoseAnswerNeverComesIsBoundedAndWithdrawsTheCall) {
    SetReply(0, 0, true);
    std::atomic<int> completions{0};
    op_->postProcessFunc_ = [&](QVXOp*) { return ++completions, 0; };
    ASSERT_EQ(Submit(), 0);
    ASSERT_TRUE(RequestSent());
    EXPECT_EQ(kxQVXWaitTaskDone(handle_, 50), KX_QVX_ERR_TASK_TIMEOUT);
    std::atomic<bool> released{false};
    int32_t result = -1;
    std::thread release([&] {
        result = kxQVXReleaseTask(handle_);
        released = true;
    });
    if (!dsp_test::WaitUntil([&] { return released.load(); })) {
        release.detach();
        FAIL() << "the release still waits for an answer that never comes";
    }
    release.join();
    handle_ = nullptr;
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(op_->AnswerPending());
    EXPECT_EQ(completions.load(), 1) << "the given-up op completes once";
    EXPECT_TRUE(BuffersUnmapped());
    EXPECT_EQ(ClientOpPool<VPResizeDspOp>::Alloc(), op_) << "the released op is back in its pool";
    op_->Free();
    SetReply(0);
}

TEST(DspOpExit, DestroyingAnOpWhoseDspNeverAnswersIsBounded) {
    SetReply(0, 0, true);
    TestImage src(64, 16), dst(32, 16);
    auto op = std::make_unique<VPResizeDspOp>();
    op->spec()->src = src.image();
    op->spec()->dst = dst.image();
    op->running_core_ = 0;
    int completions = 0;
    op->SetCallBack([&](QVXOp*) { ++completions; });
    const uint32_t base = Mappings(0);
    const int32_t before = kx_ipcfhal_sim_request_count();
    ASSERT_EQ(op->Infer(), 0);
    ASSERT_NE(kx_ipcfhal_sim_wait_requests(before + 1, dsp_test::kWaitMs), 0);
    ASSERT_TRUE(op->AnswerPending());
    const auto start = std::chrono::steady_clock::now();
    op.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kExitAnswerWait);
    EXPECT_LT(waited, kExitAnswerWait + std::chrono::seconds(5));
    EXPECT_EQ(completions, 0);
    // The images and the record are unmapped even so.
    EXPECT_EQ(Mappings(0), base - 1);
    SetReply(0);
}

TEST(DspOpRelayService, TheServiceSendsTheClientRecordAsItCame) {
    SetReply(0);
    Configuration::GetInstance().is_service_ = true;
    VPResizeDspOp op;
    Configuration::GetInstance().is_service_ = false;
    const uint64_t record[3] = {0x0000300040002000ULL, 0x7f1234560000ULL, sizeof(ResizeSpec)};
    ASSERT_EQ(op.DeSerializeData(reinterpret_cast<uint64_t>(record), 0), 0);
    dsp_test::Completion done;
    op.SetCallBack([&](QVXOp*) { done.Done(); });
    op.running_core_ = 1;
    const uint32_t base = Mappings(1);
    const int32_t before = kx_ipcfhal_sim_request_count();
    ASSERT_EQ(op.Infer(), 0);
    ASSERT_TRUE(done.Wait(1));
    EXPECT_EQ(Mappings(1), base);
    dsp_test::SentRequest sent;
    ASSERT_TRUE(dsp_test::GetRequest(before, &sent));
    EXPECT_EQ(sent.core, 1);
    EXPECT_EQ(sent.spec_addr, record[0]);
    EXPECT_EQ(sent.spec_size, record[2]);
    EXPECT_EQ(sent.command, kResize);
}

}  // namespace
