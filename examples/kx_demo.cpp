// Demonstration program: logs through the exported wrapper to the console,
// runs a task of one CPU op through the platform core's task interface, then
// a vision resize on a DSP core as an application calls it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "vnlog_wrapper/vnlog_wrapper.h"
#ifdef KX_DEMO_WITH_QVX
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"
#endif
#ifdef KX_DEMO_WITH_VP
#include <glob.h>

#include "kx_qvx_sys.h"
#include "kx_vp_imgproc.h"
#endif

namespace {

using namespace vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "DEMO";

#ifdef KX_DEMO_WITH_QVX
// An op that sums a vector on a CPU worker thread.
class SumOp : public vantor::qvx::QVXOp {
public:
    int Infer() override {
        sum = std::accumulate(values.begin(), values.end(), int64_t{0});
        return 0;
    }
    const char* GetType() override { return "SumOp"; }
    int64_t CheckBackend(vantor::qvx::BackendType) override { return 0; }
    std::vector<uint8_t> GetSupportBackends() override { return {vantor::qvx::CPU}; }

    std::vector<int64_t> values;
    int64_t sum = 0;
};

// A task of one segment holding one op.
class SumTask : public vantor::qvx::QVXTask {
public:
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (taken_) return {};
        taken_ = true;
        return {&op};
    }

    SumOp op;

private:
    bool taken_ = false;
};

int RunCpuTask() {
    SumTask task;
    task.Reset();
    task.op.Reset();
    task.op.values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    kxQVXTaskHandle handle = nullptr;
    int32_t ret = vantor::qvx::QVXTask::StashOrSyncRun(&handle, &task, "kx_demo");
    kxQVXSchedParam param{};
    param.priority = 10;
    if (ret == 0) ret = kxQVXSubmitTask(handle, &param);
    if (ret == 0) ret = kxQVXWaitTaskDone(handle, 5000);
    int32_t release = handle != nullptr ? kxQVXReleaseTask(handle) : 0;
    if (ret == 0) ret = release;
    std::printf("kx_demo: CPU task result %d (%s), sum of 1..10 = %lld\n", ret, kxQVXGetErrorDesc(ret),
                static_cast<long long>(task.op.sum));
    const char* relay = std::getenv("KX_QVX_ENABLE_RELAY_MODE");
    if (ret == KX_QVX_ERR_TASK_FAILED && relay != nullptr && std::strcmp(relay, "true") == 0) {
        // The service rebuilds a relayed task from its type id, and this
        // demo's task class lives in this program only.
        std::printf(
            "kx_demo: the service runs only task types that its libraries register; this demo's CPU task is "
            "not one of them\n");
    }
    return ret == 0 && task.op.sum == 55 ? 0 : 1;
}
#else
int RunCpuTask() { return 0; }
#endif

#ifdef KX_DEMO_WITH_VP
// An NV12 image over shared memory of its own.
struct Nv12Image {
    Nv12Image(int32_t width, int32_t height) {
        const uint64_t luma = static_cast<uint64_t>(width) * height;
        if (kxQVXMalloc(&y, luma, 0) != 0 || kxQVXMalloc(&uv, luma / 2, 0) != 0) return;
        std::memset(y.virAddr, 0x80, luma);
        std::memset(uv.virAddr, 0x80, luma / 2);
        image.imageFormat = KX_VP_IMAGE_FORMAT_NV12;
        image.imageType = KX_VP_IMAGE_TYPE_U8C1;
        image.width = width;
        image.height = height;
        image.stride = width;
        image.dataVirAddr = y.virAddr;
        image.dataPhyAddr = y.phyAddr;
        image.uvVirAddr = uv.virAddr;
        image.uvPhyAddr = uv.phyAddr;
        image.uvStride = width;
    }
    ~Nv12Image() {
        if (y.virAddr != nullptr) kxQVXFree(&y);
        if (uv.virAddr != nullptr) kxQVXFree(&uv);
    }
    kxQVXSysMem y{};
    kxQVXSysMem uv{};
    kxVPImage image{};
};

int DspDeviceCount() {
    glob_t found{};
    int count = glob("/dev/vdsp*", 0, nullptr, &found) == 0 ? static_cast<int>(found.gl_pathc) : 0;
    globfree(&found);
    return count;
}

// Scales a 1280x720 NV12 frame to 640x360 on a DSP core, run to its end in
// the call.
int RunVisionResize() {
    Nv12Image src(1280, 720);
    Nv12Image dst(640, 360);
    int32_t ret = KX_QVX_ERR_MEM_ALLOC;
    if (src.image.dataVirAddr != nullptr && dst.image.dataVirAddr != nullptr) {
        ret = kxVPResize(nullptr, &dst.image, &src.image, KX_VP_INTER_LINEAR);
    }
    std::printf("kx_demo: vision resize 1280x720 -> 640x360 result %d (%s)\n", ret, kxQVXGetErrorDesc(ret));
    if (ret != 0 && DspDeviceCount() == 0) {
        // Without a DSP core the op cannot map its record for one.
        std::printf("kx_demo: this machine has no DSP core (no /dev/vdsp*), so the resize has none to run on\n");
        return 0;
    }
    return ret == 0 ? 0 : 1;
}
#else
int RunVisionResize() { return 0; }
#endif

constexpr int kUsageError = 2;

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: kx_demo [-h | --help]\n"
                 "Logs a few records through the log library and runs a task of one CPU op\n"
                 "through the platform core, then a vision resize on a DSP core; exits with 0\n"
                 "when the task summed 1..10 to 55 and the resize ran (or there is no DSP core).\n"
                 "  -h, --help  print this help and exit\n");
    std::fflush(out);
}

bool IsHelp(const char* argument) { return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && IsHelp(argv[1])) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc > 1) {
        // The help option stands alone: what follows it is in the way.
        std::fprintf(stderr, "kx_demo: unknown argument '%s'\n", argv[argc > 2 && IsHelp(argv[1]) ? 2 : 1]);
        PrintUsage(stderr);
        return kUsageError;
    }
    VantorLogWrapper* log = VantorLogWrapper::Instance();
    if (!log->SetLogLevel(kModule, log_info)) return 1;

    VNLOG_FMT(kModule, log_info, "kx_demo started: {} {}", "log library", "ready");
    VNLOG_PRINTF(kModule, log_warn, "module %s logs at level %d and above", kModule,
                 static_cast<int>(log->GetLogLevel(kModule)));
    const uint8_t header[] = {0x4B, 0x58, 0x4D, 0x34};
    VNLOG_BINARY(kModule, log_info, "model header", header, static_cast<int>(sizeof(header)));
    VNLOG_STREAM(kModule, log_info) << "stream logging: " << 3 << " ways of logging shown";
    VNLOG_FMT(kModule, log_debug, "this debug record is filtered out");

    int rc = RunCpuTask();
    if (RunVisionResize() != 0) rc = 1;

    // Every record above is on the console before the program ends.
    log->SendFlushMarker(__FILE__, __LINE__);
    return rc;
}
