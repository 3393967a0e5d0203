// Demonstration program: logs through the exported wrapper to the console,
// runs a task of one CPU op through the platform core's task interface, runs
// kernels of the tensor library as a kernel host does, then a vision resize on
// a DSP core as an application calls it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "vnlog_wrapper/vnlog_wrapper.h"
#ifdef KX_DEMO_WITH_QVX
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"
#endif
#ifdef KX_DEMO_WITH_TL
#include "kxtl/element_type.h"
#include "kxtl/library_manager.h"
#include "ude/kernel.h"
#include "ude/library.h"
#include "ude/value.h"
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

#ifdef KX_DEMO_WITH_TL
// A tensor as a kernel host holds it: its own extents, byte strides and
// elements, described to a kernel by a tagged value.
struct HostTensor {
    std::vector<long> shape = std::vector<long>(11, 0);
    std::vector<long> strides = std::vector<long>(11, 0);
    std::vector<float> data;
    int64_t rank = 0;

    HostTensor() = default;
    HostTensor(std::vector<long> extents, std::vector<float> elements) : data(std::move(elements)) {
        rank = static_cast<int64_t>(extents.size());
        for (size_t i = 0; i < extents.size(); ++i) shape[i] = extents[i];
        Pack();
    }
    // Packed strides and room for the elements of the shape.
    void Pack() {
        long count = 1;
        for (int64_t i = rank - 1; i >= 0; --i) {
            strides[i] = count * static_cast<long>(sizeof(float));
            count *= shape[i];
        }
        data.resize(static_cast<size_t>(count));
    }
    ude::Value Describe() {
        ude::Value value{};
        value.tag = ude::TypeTag::Tensor;
        value.payload[ude::descriptor::elementType] = kxtl::getElementTypeCode(kxtl::ElementType::f32);
        value.payload[ude::descriptor::rank] = static_cast<uint64_t>(rank);
        value.payload[ude::descriptor::shape] = reinterpret_cast<uintptr_t>(shape.data());
        value.payload[ude::descriptor::strides] = reinterpret_cast<uintptr_t>(strides.data());
        value.payload[ude::descriptor::data] = data.empty() ? 0 : reinterpret_cast<uintptr_t>(data.data());
        value.payload[ude::descriptor::byteSize] = data.size() * sizeof(float);
        return value;
    }
    std::string Text() const {
        std::string text = "[";
        for (int64_t i = 0; i < rank; ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
        text += "] {";
        for (size_t i = 0; i < data.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%g", i ? ", " : "", static_cast<double>(data[i]));
            text += number;
        }
        return text + "}";
    }
};

ude::Value Int64Value(int64_t number) {
    ude::Value value{};
    value.tag = ude::TypeTag::Int64;
    std::memcpy(&value.payload[0], &number, sizeof number);
    return value;
}

ude::Value Int64Array(const std::vector<long>& elements) {
    ude::Value value{};
    value.tag = ude::TypeTag::Int64Array;
    value.payload[0] = reinterpret_cast<uintptr_t>(elements.data());
    value.payload[1] = elements.size() * sizeof(long);
    return value;
}

// Whether the call succeeded; prints its message otherwise (the caller frees it).
bool Succeeded(const char* what, const char* name, ude::InvokeResult result) {
    if (!result.success)
        std::printf("kx_demo: %s of %s failed: %s\n", what, name, result.message ? result.message : "(no message)");
    std::free(result.message);
    return result.success;
}

// Finds the kernel by its registration name, asks its config function for
// the output's shape, makes room for it and runs the kernel.
bool RunKernel(ude::Library& library, const char* name, std::vector<ude::Value> inputs, HostTensor& out) {
    const ude::Kernel* kernel = nullptr;
    for (const auto& k : library.kernels)
        if (k->name != nullptr && std::strcmp(k->name, name) == 0) kernel = k.get();
    if (kernel == nullptr) {
        std::printf("kx_demo: the tensor library has no kernel %s\n", name);
        return false;
    }
    std::vector<ude::Value*> input_pointers;
    for (auto& input : inputs) input_pointers.push_back(&input);
    out = HostTensor();
    ude::Value out_value = out.Describe();
    ude::Value* outputs[] = {&out_value};
    if (!Succeeded("the config function", name, kernel->invokeConfig(outputs, input_pointers))) return false;
    out.rank = static_cast<int64_t>(out_value.payload[ude::descriptor::rank]);
    out.Pack();
    out_value = out.Describe();
    return Succeeded("the kernel", name, kernel->invokeImpl(outputs, input_pointers));
}

// A 2x2 convolution and a softmax of the tensor library's reference kernels,
// reached as a kernel host reaches them: the library from UDE_LIBRARY_MAIN,
// each kernel by its registration name, its config function first.
int RunTensorKernels() {
    int64_t first = 0, second = 0;
    ude::Library* library = UDE_LIBRARY_MAIN(&first, &second);
    if (library == nullptr) {
        std::printf("kx_demo: UDE_LIBRARY_MAIN gave no kernel library\n");
        return 1;
    }
    std::printf("kx_demo: tensor library: %zu kernels registered by UDE_LIBRARY_MAIN\n", library->kernels.size());
    bool ok = true;

    // One 3x3 image of one channel (NHWC), one 2x2 filter, bias 0.5, stride 1,
    // no padding: each output is the dot product of a 2x2 window and the filter.
    HostTensor image({1, 3, 3, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    HostTensor filter({1, 2, 2, 1}, {1, 2, 3, 4});
    HostTensor bias({1}, {0.5f});
    const std::vector<long> stride{1, 1}, pad{0, 0, 0, 0}, dilation{1, 1};
    HostTensor conv;
    if (RunKernel(*library, "native::Conv2dNHWC",
                  {image.Describe(), filter.Describe(), bias.Describe(), Int64Array(stride), Int64Array(pad),
                   Int64Array(dilation), Int64Value(1)},
                  conv)) {
        std::printf("kx_demo: native::Conv2dNHWC\n  input  %s\n  filter %s, bias 0.5\n  output %s\n",
                    image.Text().c_str(), filter.Text().c_str(), conv.Text().c_str());
        ok = ok && conv.data == std::vector<float>{37.5f, 47.5f, 67.5f, 77.5f};
    } else {
        ok = false;
    }

    HostTensor logits({1, 4}, {1, 2, 3, 4});
    HostTensor softmax;
    if (RunKernel(*library, "native::Softmax", {logits.Describe(), Int64Value(-1)}, softmax)) {
        std::printf("kx_demo: native::Softmax over the last axis\n  input  %s\n  output %s\n",
                    logits.Text().c_str(), softmax.Text().c_str());
        float sum = 0;
        for (float p : softmax.data) sum += p;
        ok = ok && softmax.data.size() == 4 && sum > 0.999f && sum < 1.001f && softmax.data[3] > softmax.data[2];
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}
#else
int RunTensorKernels() { return 0; }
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
    const bool no_dsp = DspDeviceCount() == 0;
    std::printf("kx_demo: vision resize of a 1280x720 NV12 frame to 640x360 with kxVPResize on a DSP core\n");
    if (no_dsp) {
        std::printf(
            "kx_demo: this machine has no DSP core (no /dev/vdsp*): the resize has none to run on and is refused "
            "with %d (%s); the DSP client's error records below say why\n",
            KX_QVX_ERR_INVALID_ARGUMENT, kxQVXGetErrorDesc(KX_QVX_ERR_INVALID_ARGUMENT));
    }
    // The refusal is expected here: the platform core's and the vision
    // library's error records about it would only repeat the DSP client's.
    VantorLogWrapper* log = VantorLogWrapper::Instance();
    const char* const modules[] = {"QVX", "VP"};
    LogLevel levels[2];
    for (int i = 0; i < 2; ++i) {
        levels[i] = log->GetLogLevel(modules[i]);
        if (no_dsp) log->SetLogLevel(modules[i], log_never);
    }
    Nv12Image src(1280, 720);
    Nv12Image dst(640, 360);
    int32_t ret = KX_QVX_ERR_MEM_ALLOC;
    if (src.image.dataVirAddr != nullptr && dst.image.dataVirAddr != nullptr) {
        ret = kxVPResize(nullptr, &dst.image, &src.image, KX_VP_INTER_LINEAR);
    }
    for (int i = 0; i < 2; ++i) log->SetLogLevel(modules[i], levels[i]);
    std::printf("kx_demo: vision resize result %d (%s)\n", ret, kxQVXGetErrorDesc(ret));
    if (no_dsp) return ret == KX_QVX_ERR_INVALID_ARGUMENT ? 0 : 1;
    return ret == 0 ? 0 : 1;
}
#else
int RunVisionResize() { return 0; }
#endif

constexpr int kUsageError = 2;

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: kx_demo [-h | --help]\n"
                 "Logs a few records through the log library, runs a task of one CPU op through\n"
                 "the platform core, a convolution and a softmax of the tensor library, then a\n"
                 "vision resize on a DSP core; exits with 0 when the task summed 1..10 to 55, the\n"
                 "kernels gave their expected results and the resize ran (or, on a machine\n"
                 "without DSP cores, was refused as expected).\n"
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
    // Each record is written before its call returns, so records and the
    // demo's own lines come out in the order they were made.
    log->SetUnbufferedLevel(log_trace);

    VNLOG_FMT(kModule, log_info, "kx_demo started: {} {}", "log library", "ready");
    VNLOG_PRINTF(kModule, log_info, "module %s logs at level %d (info) and above", kModule,
                 static_cast<int>(log->GetLogLevel(kModule)));
    const uint8_t header[] = {0x4B, 0x58, 0x4D, 0x34};
    VNLOG_BINARY(kModule, log_info, "model header", header, static_cast<int>(sizeof(header)));
    VNLOG_STREAM(kModule, log_info) << "stream logging: " << 4 << " ways of logging shown (format, printf, binary, stream)";
    VNLOG_FMT(kModule, log_debug, "this debug record is filtered out");

    int rc = RunCpuTask();
    if (RunTensorKernels() != 0) rc = 1;
    if (RunVisionResize() != 0) rc = 1;
    return rc;
}
