// A vision task with a DSP op in relay mode: a relay-mode client process
// maps its buffers and sends the task; a service forked from this program
// (which registers the vision library's types at load) rebuilds it, runs
// the op on its DSP client and simulated firmware, and answers.
#include <gtest/gtest.h>

#include <cstdio>

#include "kx_qvx.h"
#include "kx_vp_imgproc.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_task.h"
#include "dspop/dsp_op_table.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::Mappings;
using dsp_test::TestImage;

// Exit codes of the client, one per way it can go wrong.
enum ClientExit {
    kNotConnected = 10,
    kNoTask = 11,
    kSubmitFailed = 12,
    kWrongResult = 13,
    kStillMapped = 14,
    kReleaseFailed = 15,
};

// The client: one resize op over shared images, run through the relay;
// the task's result must be expected.
int RunResizeClient(int32_t expected, bool spoil_dst = false) {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores();
    TestImage src(64, 16, KX_VP_IMAGE_FORMAT_NV12);
    TestImage dst(32, 16);
    for (int round = 0; round < 2; ++round) {
        vp::VPTask* task = vp::VPTaskPool::Alloc();
        VPResizeDspOp* op = ClientOpPool<VPResizeDspOp>::Alloc();
        if (task == nullptr || op == nullptr) return kNoTask;
        ResizeSpec spec{};
        spec.src = src.image();
        spec.dst = dst.image();
        if (spoil_dst) spec.dst.dataVirAddr = nullptr;
        spec.interp_type = KX_VP_INTER_NEAREST;
        op->InitSpec(spec);
        task->AddOp(op, true);
        const uint32_t base[2] = {Mappings(0), Mappings(1)};
        kxQVXTaskHandle handle = nullptr;
        if (QVXTask::StashOrSyncRun(&handle, task, "vp_relay_test") != 0) return kSubmitFailed;
        kxQVXSchedParam param{};
        param.priority = 3;
        param.backend = KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1;
        if (kxQVXSubmitTask(handle, &param) != 0) return kSubmitFailed;
        const int32_t result = kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
        if (result != expected) {
            std::fprintf(stderr, "relayed resize ended with %d, expected %d\n", result, expected);
            return kWrongResult;
        }
        const int32_t released = kxQVXReleaseTask(handle);
        // A task the service never received cannot be released there; the
        // platform core reports that, and gives the local task back anyway.
        if (released != (spoil_dst ? KX_QVX_ERR_TASK_FAILED : 0)) {
            std::fprintf(stderr, "release ended with %d\n", released);
            return kReleaseFailed;
        }
        // Whatever the answer, the client's mappings are gone once the task
        // is released.
        if (Mappings(0) != base[0] || Mappings(1) != base[1]) return kStillMapped;
    }
    return 0;
}

// The client as an application writes it: the exported resize, run to its
// end in the call and then stashed, submitted and waited for.
int RunResizeFunctionClient() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores();
    TestImage src(64, 32, KX_VP_IMAGE_FORMAT_NV12);
    TestImage dst(32, 16, KX_VP_IMAGE_FORMAT_NV12);
    kxVPImage src_image = src.image();
    kxVPImage dst_image = dst.image();
    // The first call makes the op and maps its record for good.
    if (kxVPResize(nullptr, &dst_image, &src_image, KX_VP_INTER_LINEAR) != 0) return kWrongResult;
    const uint32_t base[2] = {Mappings(0), Mappings(1)};
    if (kxVPResize(nullptr, &dst_image, &src_image, KX_VP_INTER_NEAREST) != 0) return kWrongResult;
    kxQVXTaskHandle handle = nullptr;
    if (kxVPResize(&handle, &dst_image, &src_image, KX_VP_INTER_LINEAR) != 0) return kSubmitFailed;
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_1;
    if (kxQVXSubmitTask(handle, &param) != 0) return kSubmitFailed;
    if (kxQVXWaitTaskDone(handle, dsp_test::kWaitMs) != 0) return kWrongResult;
    if (kxQVXReleaseTask(handle) != 0) return kReleaseFailed;
    if (Mappings(0) != base[0] || Mappings(1) != base[1]) return kStillMapped;
    return 0;
}

// Canny's middle buffer is the client's: mapped with the request, freed
// with the answer.
int RunCannyClient() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores();
    TestImage src(64, 32);
    TestImage dst(64, 32);
    kxVPImage src_image = src.image();
    kxVPImage dst_image = dst.image();
    kxVPCannyParam param{1, 2, 3, 1, 0};
    if (kxVPCanny(nullptr, &dst_image, &src_image, &param) != 0) return kWrongResult;
    const uint64_t live = kxmem_stub_live_buffers();
    const uint32_t base[2] = {Mappings(0), Mappings(1)};
    for (int round = 0; round < 2; ++round) {
        if (kxVPCanny(nullptr, &dst_image, &src_image, &param) != 0) return kWrongResult;
    }
    if (Mappings(0) != base[0] || Mappings(1) != base[1]) return kStillMapped;
    if (kxmem_stub_live_buffers() != live) return kReleaseFailed;
    return 0;
}

// A client on a machine without DSP cores: its ops have no record, and
// each image function is refused before the task is relayed, as it is
// without the relay.
int RunClientWithoutDspCores() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores(0);
    TestImage src(64, 32);
    TestImage dst(64, 32);
    kxVPImage src_image = src.image();
    kxVPImage dst_image = dst.image();
    if (int32_t rc = kxVPEqualizeHist(nullptr, &dst_image, &src_image); rc != KX_QVX_ERR_INVALID_ARGUMENT) {
        std::fprintf(stderr, "equalize ended with %d\n", rc);
        return kWrongResult;
    }
    if (int32_t rc = kxVPResize(nullptr, &dst_image, &src_image, KX_VP_INTER_LINEAR); rc != KX_QVX_ERR_INVALID_ARGUMENT) {
        std::fprintf(stderr, "resize ended with %d\n", rc);
        return kWrongResult;
    }
    return 0;
}

class VisionRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dsp_test::RemoveRelayFixedNames()) << dsp_test::kLiveService;
        names_cleared_ = true;
        dsp_test::RemoveDspFixedNames();
    }
    void TearDown() override {
        // A service that SetUp found running holds names that are not
        // this test's.
        if (!names_cleared_) return;
        service_.Kill();
        dsp_test::RemoveRelayFixedNames();
        dsp_test::RemoveDspFixedNames();
    }

    // A service whose firmware answers resize calls with reply_code.
    void StartService(int32_t reply_code) {
        ASSERT_TRUE(service_.Fork([reply_code] {
            dsp_test::ConfigureDspCores();
            kx_ipcfhal_sim_behavior_t behavior{};
            behavior.code = reply_code;
            kx_ipcfhal_sim_set_behavior(2048, &behavior);
            return ServiceInit() ? 0 : 3;
        }));
        ASSERT_TRUE(dsp_test::ServiceReady(service_));
    }

    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

TEST_F(VisionRelay, AResizeRunsInTheServiceAndTheClientUnmapsAtTheAnswer) {
    StartService(0);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient([] { return RunResizeClient(0); })), 0);
}

TEST_F(VisionRelay, AClientWithoutDspCoresIsRefusedBeforeTheRelay) {
    StartService(0);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunClientWithoutDspCores)), 0);
}

TEST_F(VisionRelay, TheServicesDspErrorReachesTheClient) {
    StartService(-7000014);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient([] { return RunResizeClient(KX_QVX_ERR_DSP_SCALING); })), 0);
}

TEST_F(VisionRelay, AnOpThatCannotMapInTheClientFailsTheTask) {
    StartService(0);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient([] { return RunResizeClient(KX_QVX_ERR_TASK_FAILED, true); })),
              0);
}

TEST_F(VisionRelay, TheExportedResizeRunsThroughTheService) {
    StartService(0);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunResizeFunctionClient)), 0);
}

TEST_F(VisionRelay, CannysMiddleBufferIsFreedInTheClientWithTheAnswer) {
    StartService(0);
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunCannyClient)), 0);
}

}  // namespace
