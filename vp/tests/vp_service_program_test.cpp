// The qvx_service program rebuilds relayed vision tasks through the types
// the vision library registers when the program loads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "compiled_paths.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/task/qvx_task.h"
#include "dspop/dsp_op_table.h"
#include "vp/kx_vp_task.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::TestImage;

// An op type that no library registers, relayed with an empty record.
class UnregisteredOp : public QVXOp {
public:
    int GetTypeId() override { return 2076; }
    int Infer() override { return 0; }
    int64_t CheckBackend(BackendType) override { return 0; }
    std::vector<uint8_t> GetSupportBackends() override { return {DSP}; }
    uint64_t GetSerializeDataSize() override { return 24; }
    int SerializeData(uint64_t) override { return 0; }
};

// Runs one relayed task of a single op; its result, or 1 when the relay
// could not be used at all.
int32_t RunRelayed(QVXOp* op) {
    vp::VPTask* task = vp::VPTaskPool::Alloc();
    if (task == nullptr) return 1;
    task->AddOp(op, true);
    kxQVXTaskHandle handle = nullptr;
    if (QVXTask::StashOrSyncRun(&handle, task, "vp_service_program_test") != 0) return 1;
    kxQVXSchedParam param{};
    param.priority = 1;
    const int32_t submitted = kxQVXSubmitTask(handle, &param);
    if (submitted != 0) {
        std::fprintf(stderr, "submit ended with %d\n", submitted);
        return 1;
    }
    const int32_t result = kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
    kxQVXReleaseTask(handle);
    return result;
}

class ServiceProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dsp_test::RemoveRelayFixedNames()) << dsp_test::kLiveService;
        names_cleared_ = true;
        ASSERT_TRUE(service_.Spawn({QVX_SERVICE_PATH}));
        ASSERT_TRUE(dsp_test::ServiceReady(service_));
    }
    void TearDown() override {
        // A service that SetUp found running holds names that are not
        // this test's.
        if (!names_cleared_) return;
        service_.Kill();
        dsp_test::RemoveRelayFixedNames();
        dsp_test::RemoveDspFixedNames();
    }

    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

TEST_F(ServiceProgram, RebuildsVisionTasksAndTheirDspOps) {
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        dsp_test::ConfigureDspCores();
        // The service knows the vision task and the resize op; without a
        // DSP core on this machine it cannot place the op and fails the
        // task with the scheduler's code, not with an unknown type's.
        TestImage src(64, 16), dst(32, 16);
        VPResizeDspOp* resize = ClientOpPool<VPResizeDspOp>::Alloc();
        if (resize == nullptr) return 11;
        ResizeSpec spec{};
        spec.src = src.image();
        spec.dst = dst.image();
        resize->InitSpec(spec);
        int32_t result = RunRelayed(resize);
        if (result == 0 || result == KX_QVX_ERR_TASK_LIMIT || result == KX_QVX_ERR_OP_LIMIT || result == 1) {
            std::fprintf(stderr, "relayed resize ended with %d\n", result);
            return 12;
        }
        // An op type nobody registered is refused while the task is rebuilt.
        UnregisteredOp unknown;
        result = RunRelayed(&unknown);
        if (result != KX_QVX_ERR_OP_LIMIT) {
            std::fprintf(stderr, "relayed unknown op ended with %d\n", result);
            return 13;
        }
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
}

}  // namespace
