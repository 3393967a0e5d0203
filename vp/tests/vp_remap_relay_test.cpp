// Remap tasks in relay mode: a client sends a remap whose op holds a GDC
// and a DSP member; a service forked from this program (with GDC and DSP
// cores) rebuilds the op and runs the member the scheduler picks. The
// service builds only the member types of the op, each under its own
// backend; the qvx_service program rebuilds remap tasks as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "compiled_paths.h"
#include "kx_ipcfhal_sim.h"
#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "kx_vp_remap.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_task.h"
#include "vp/kx_vp_task.h"
#include "vp/remap_op.h"
#include "dsp_test_util.h"
#include "identity_map_wrap.h"

namespace {

using namespace vantor::qvx;
using dsp_test::TestImage;

enum ClientExit {
    kNotConnected = 10,
    kNoWrap = 11,
    kStashFailed = 12,
    kWrongResult = 13,
    kReleaseFailed = 14,
    kNotMarked = 15,
};

// An identity map and its wrapper, made in the client.
using ClientWrap = dsp_test::IdentityMapWrap;

// Runs one stashed task on the given backends; its result.
int32_t SubmitAndWait(kxQVXTaskHandle handle, uint64_t backend) {
    kxQVXSchedParam param{};
    param.priority = 2;
    param.backend = backend;
    if (kxQVXSubmitTask(handle, &param) != 0) return 1;
    const int32_t result = kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
    if (kxQVXReleaseTask(handle) != 0) return 2;
    return result;
}

// A remap on each backend the wrapper has, chosen by the task's mask.
int RunRemapClient() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores();
    Configuration::GetInstance().SetDeviceCoreNum(GDC, 1);
    ClientWrap wrap(128, 96, 0);
    if (wrap.get() == nullptr) return kNoWrap;
    TestImage src(128, 96, KX_VP_IMAGE_FORMAT_NV12);
    TestImage dst(128, 96, KX_VP_IMAGE_FORMAT_NV12);
    for (uint64_t backend : {KX_QVX_DSP_CORE_0, KX_QVX_GDC_CORE_0}) {
        kxVPImage src_image = src.image();
        kxVPImage dst_image = dst.image();
        std::memset(dst_image.dataVirAddr, 0, 64);
        kxQVXTaskHandle handle = nullptr;
        if (kxVPRemap(&handle, &dst_image, &src_image, wrap.get()) != 0) return kStashFailed;
        const int32_t result = SubmitAndWait(handle, backend);
        if (result != 0) {
            std::fprintf(stderr, "relayed remap on %#llx ended with %d\n", static_cast<unsigned long long>(backend),
                         result);
            return kWrongResult;
        }
        // The GDC stand-in marks the destination it was given.
        const uint8_t first = *static_cast<const uint8_t*>(dst_image.dataVirAddr);
        if ((backend == KX_QVX_GDC_CORE_0) != (first == KX_VMFHL_DST_MARK)) return kNotMarked;
    }
    return 0;
}

// A multi-backend op whose relay data names other members than its own,
// or a geometry of its GDC member's images (wrappers at 8 and 128) that
// the service must refuse.
class ForgedRemapOp : public vp::VPRemapOp {
public:
    ForgedRemapOp(uint32_t mask, int32_t id, uint64_t offset = 0, int32_t value = 0)
        : mask_(mask), id_(id), offset_(offset), value_(value) {}
    int SerializeData(uint64_t virtual_address) override {
        const int rc = vp::VPRemapOp::SerializeData(virtual_address);
        std::memcpy(reinterpret_cast<void*>(virtual_address), &mask_, 4);
        std::memcpy(reinterpret_cast<void*>(virtual_address + 4), &id_, 4);
        if (offset_ != 0) std::memcpy(reinterpret_cast<void*>(virtual_address + offset_), &value_, 4);
        return rc;
    }
    void Free() override {}

private:
    uint32_t mask_;
    int32_t id_;
    uint64_t offset_;
    int32_t value_;
};

// The forged ops are refused while the service rebuilds the task.
int RunForgedClient() {
    if (!ClientSession::GetInstance().IsInitialized()) return kNotConnected;
    dsp_test::ConfigureDspCores();
    Configuration::GetInstance().SetDeviceCoreNum(GDC, 1);
    TestImage src(128, 96, KX_VP_IMAGE_FORMAT_NV12);
    TestImage dst(128, 96, KX_VP_IMAGE_FORMAT_NV12);
    dsp_test::SharedBuffer binary(128);
    struct Case {
        uint32_t mask;
        int32_t id;
        uint64_t offset;
        int32_t value;
    } cases[] = {{1U << GDC, 2072, 0, 0},       {1U << GDC | 1U << 5, 64, 0, 0}, {1U << DSP, 64, 0, 0},
                 {1U << GDC, 4096, 0, 0},
                 // The source's stride wraps its plane size in 32 bits; the
                 // destination's stride and height are negative.
                 {1U << GDC, 64, 20, 1 << 30}, {1U << GDC, 64, 140, -128},    {1U << GDC, 64, 136, -96}};
    for (const Case& c : cases) {
        ForgedRemapOp op(c.mask, c.id, c.offset, c.value);
        op.Reset();
        vp::VPRemapGDCOp gdc;
        gdc.Reset();
        gdc.InitOp(dst.image(), src.image(), binary.mem());
        op.AddActiveMember(GDC, &gdc);
        vp::VPTask* task = vp::VPTaskPool::Alloc();
        if (task == nullptr) return kStashFailed;
        task->Reset();
        task->AddOp(&op, true);
        kxQVXTaskHandle handle = nullptr;
        if (QVXTask::StashOrSyncRun(&handle, task, "vp_remap_relay_test") != 0) return kStashFailed;
        kxQVXSchedParam param{};
        param.backend = KX_QVX_GDC_CORE_0;
        if (kxQVXSubmitTask(handle, &param) != 0) return kStashFailed;
        const int32_t result = kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
        // The service never kept the task it refused: releasing it there
        // fails, and the local task goes back anyway.
        const int32_t released = kxQVXReleaseTask(handle);
        if (result != KX_QVX_ERR_TASK_FAILED || (released != 0 && released != KX_QVX_ERR_TASK_FAILED)) {
            std::fprintf(stderr, "forged mask %#x id %d ended with %d, released with %d\n", c.mask, c.id, result,
                         released);
            return kWrongResult;
        }
        op.ownedOps.clear();
        op.activeOps.clear();
    }
    return 0;
}

// A service of this program with a GDC core and the DSP cores, or the
// qvx_service program.
class RemapRelay : public dsp_test::RelayServiceTest {
protected:
    void StartService(bool program = false) {
        RelayServiceTest::StartService(
            [] {
                dsp_test::ConfigureDspCores();
                Configuration::GetInstance().SetDeviceCoreNum(GDC, 1);
            },
            program ? QVX_SERVICE_PATH : nullptr);
    }
};

TEST_F(RemapRelay, TheServiceRunsTheMemberOfTheBackendTheTaskAllows) {
    StartService();
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunRemapClient)), 0);
}

TEST_F(RemapRelay, TheServiceRefusesMembersOtherThanTheOpsOwn) {
    StartService();
    EXPECT_EQ(dsp_test::WaitChild(dsp_test::SpawnClient(RunForgedClient)), 0);
}

TEST_F(RemapRelay, TheServiceProgramRebuildsRemapTasks) {
    StartService(true);
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        dsp_test::ConfigureDspCores();
        ClientWrap wrap(128, 96, 0);
        if (wrap.get() == nullptr) return 11;
        TestImage src(128, 96, KX_VP_IMAGE_FORMAT_NV12);
        TestImage dst(128, 96, KX_VP_IMAGE_FORMAT_NV12);
        kxVPImage src_image = src.image();
        kxVPImage dst_image = dst.image();
        kxQVXTaskHandle handle = nullptr;
        if (kxVPRemap(&handle, &dst_image, &src_image, wrap.get()) != 0) return 12;
        // The program knows the remap op and its members; on this machine
        // it has no GDC or DSP core to place them on, and says so with the
        // scheduler's code, not with a rebuild failure's.
        const int32_t result = SubmitAndWait(handle, 0);
        if (result == 0 || result == KX_QVX_ERR_OP_LIMIT || result == KX_QVX_ERR_TASK_FAILED || result == 1 ||
            result == 2) {
            std::fprintf(stderr, "relayed remap ended with %d\n", result);
            return 13;
        }
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
}

}  // namespace
