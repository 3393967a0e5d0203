// The qvx_service program rebuilds relayed signal tasks through the types
// the signal library registers when the program loads it. The program
// finds no DSP core on this machine: a rebuilt FFT task fails there with
// the scheduler's code, a task the service cannot rebuild with its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiled_paths.h"
#include "hpl/hpl_task.h"
#include "hpl_test_util.h"
#include "kx_hpl.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/relay/client_session.h"
#include "dspop/dsp_op_table.h"

namespace {

using namespace vantor::qvx;
using hpl::HPLTask;
using hpl_test::ComplexData;

// An op type that no library registers, relayed with an empty record.
class UnregisteredOp : public QVXOp {
public:
    int GetTypeId() override { return 9999; }
    int Infer() override { return 0; }
    int64_t CheckBackend(BackendType) override { return 0; }
    std::vector<uint8_t> GetSupportBackends() override { return {DSP}; }
    uint64_t GetSerializeDataSize() override { return 24; }
    int SerializeData(uint64_t) override { return 0; }
};

// A signal task whose request states an appendix shorter than its head.
class ShortAppendixTask : public HPLTask {
public:
    int SerializeReq() override {
        const int rc = HPLTask::SerializeReq();
        kx_mem_common_buf_t desc;
        std::memcpy(&desc, msg_.data() + 24, sizeof(desc));
        desc.size = desc.offset + 20;
        std::memcpy(msg_.data() + 24, &desc, sizeof(desc));
        return rc;
    }
};

// Runs a stored task through the relay; its result, or 1 when the relay
// could not be used at all.
int32_t RunStored(kxQVXTaskHandle handle) {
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

int32_t RunTask(HPLTask* task) {
    kxQVXTaskHandle handle = nullptr;
    if (QVXTask::StashOrSyncRun(&handle, task, "hpl_service_program_test") != 0) return 1;
    return RunStored(handle);
}

// The codes of a task that the service rebuilt and could not place.
bool Placed(int32_t result) {
    return result != 0 && result != 1 && result != KX_QVX_ERR_TASK_LIMIT && result != KX_QVX_ERR_OP_LIMIT &&
           result != KX_QVX_ERR_MEM_INVALID;
}

class ServiceProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dsp_test::RemoveRelayFixedNames()) << dsp_test::kLiveService;
        names_cleared_ = true;
        kx_test::SpawnOptions options;
        options.output = dir_.File("service.log");
        ASSERT_TRUE(service_.Spawn({QVX_SERVICE_PATH}, options));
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
    std::string ServiceLog() { return qvx_test::ReadFile(dir_.File("service.log")); }

    qvx_test::TempDir dir_;
    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

TEST_F(ServiceProgram, RebuildsSignalTasksAndRefusesWhatItCannotRebuild) {
    const pid_t client = dsp_test::SpawnClient([] {
        if (!ClientSession::GetInstance().IsInitialized()) return 10;
        dsp_test::ConfigureDspCores();
        ComplexData src(KX_HPL_DATA_TYPE_F32, 0, 64);
        ComplexData dst(KX_HPL_DATA_TYPE_F32, 0, 64);
        const kxHPLFFTParam param{KX_HPL_FFT_POINT_16, 0};
        // One op: an appendix of 87 bytes that the service rebuilds.
        kxQVXTaskHandle handle = nullptr;
        if (kxFFT1D(&handle, dst.get(), src.get(), &param) != 0) return 11;
        if (static_cast<HPLTask*>(static_cast<QVXTask*>(handle))->GetSerializeDataSize() != 87) return 12;
        int32_t result = RunStored(handle);
        if (!Placed(result)) {
            std::fprintf(stderr, "relayed FFT ended with %d\n", result);
            return 13;
        }
        // One segment of two ops is rebuilt too.
        HPLTask* task = hpl::HPLTaskPool::Alloc();
        auto* first = ClientOpPool<HPLFFT1DDspOp>::Alloc();
        auto* second = ClientOpPool<HPLIFFT1DDspOp>::Alloc();
        if (task == nullptr || first == nullptr || second == nullptr) return 14;
        for (DspBaseOp* op : {static_cast<DspBaseOp*>(first), static_cast<DspBaseOp*>(second)}) {
            auto* spec = static_cast<FFTSpec*>(op->mem_.virAddr);
            spec->src = src.data();
            spec->dst = dst.data();
        }
        task->AddOp(first, true);
        task->AddOp(second, false);
        result = RunTask(task);
        if (!Placed(result)) {
            std::fprintf(stderr, "relayed segment of two ops ended with %d\n", result);
            return 15;
        }
        // An op type nobody registered.
        UnregisteredOp unknown;
        task = hpl::HPLTaskPool::Alloc();
        if (task == nullptr) return 16;
        task->AddOp(&unknown, true);
        result = RunTask(task);
        if (result != KX_QVX_ERR_OP_LIMIT) {
            std::fprintf(stderr, "relayed unknown op ended with %d\n", result);
            return 17;
        }
        // An appendix too short for its own head.
        ShortAppendixTask short_task;
        short_task.Reset();
        UnregisteredOp never_read;
        short_task.AddOp(&never_read, true);
        result = RunTask(&short_task);
        if (result != KX_QVX_ERR_MEM_INVALID) {
            std::fprintf(stderr, "relayed short appendix ended with %d\n", result);
            return 18;
        }
        return 0;
    });
    EXPECT_EQ(dsp_test::WaitChild(client), 0);
    // The service writes its log on a thread of its own.
    for (const char* line : {"op type 9999 create failed of task HPLTask.", "hpl task appendix of 20 bytes is too short"}) {
        EXPECT_TRUE(dsp_test::WaitUntil([&] { return ServiceLog().find(line) != std::string::npos; }))
            << line << "\n" << ServiceLog();
    }
}

}  // namespace
