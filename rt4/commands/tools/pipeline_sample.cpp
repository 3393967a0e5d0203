// Loads a kxm4 model and builds, for each graph, the pipeline of its NMU and
// DSP nodes as a host would: a command per node with a buffer bound to each
// memspace the host provides, the pipeline's NMU task of every core and its
// DSP task. Each NMU task is then run through the NMU driver (on this machine
// its stand-in, which runs the task's callbacks as a core would and computes
// nothing), and the DSP task is mapped for DSP core 0; prints what was made
// and how each task ended. The mapped DSP task is not run: handing it to a DSP
// core is the work of the inference library that hosts the runtime, which is
// not part of this system, and no remote call of the DSP client carries a
// model's DSP task, so the sample says so instead of faking a run.
//
//   rt4_pipeline_sample <file>
#include <kx_nmu.h>
#include <kx_vdsp_core.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_mem.h"
#include "kxrt4/kxrt4_model.h"
#include "model_file.h"

namespace {

constexpr const char* kTool = "rt4_pipeline_sample";
// The status the NMU driver reports a task's end with.
constexpr int32_t kDriverTaskDone = 5;

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: rt4_pipeline_sample <file>\n"
                 "Loads a kxm4 model, builds the commands and pipeline of each graph's NMU and DSP nodes,\n"
                 "runs each NMU task through the NMU driver and maps the DSP task for DSP core 0\n"
                 "(running a DSP task is the inference library's work, outside this system).\n"
                 "  -h, --help  print this help and exit\n");
}

void FreeNmuBlock(void* block) { KXRT4_MEM_IAPI.free(block); }

struct Host {
    std::vector<Kxrt4ObjectHandle> commands, buffers;
    std::vector<std::unique_ptr<void, void (*)(void*)>> blocks;
    ~Host() {
        for (auto& c : commands) kxrt4CommandDestroy(&c);
        for (auto& b : buffers) kxrt4BufferDestroy(&b);
    }
};

std::string StatusText(Kxrt4Status status) { return kxrt4_tools::StatusWithCause(status); }

// The node's command, or an empty handle.
Kxrt4ObjectHandle CommandOf(Kxrt4ObjectHandle node, Host& host) {
    Kxrt4ObjectHandle builder{}, command{};
    if (kxrt4CommandBuilderCreate(node, &builder) != KXRT4_STATUS_OK) return command;
    uint64_t count = 0;
    kxrt4NodeGetNumMemspaces(node, &count);
    for (uint64_t i = 0; i < count; ++i) {
        Kxrt4ObjectHandle memspace{}, constant{}, buffer{};
        uint64_t size = 0;
        if (kxrt4NodeGetMemspace(node, i, &memspace) != KXRT4_STATUS_OK) continue;
        if (kxrt4MemspaceGetConstantBuffer(memspace, &constant) == KXRT4_STATUS_OK && constant.object) continue;
        kxrt4MemspaceGetSize(memspace, &size);
        // NMU memory, as the runtime allocates it: the task's address fields
        // are the device addresses of these blocks.
        // The size comes from the model file: no rounding may wrap it.
        const uint64_t bytes = size <= UINT64_MAX - 8191 ? (size + 4095) / 4096 * 4096 + 4096 : 0;
        void* block = bytes ? KXRT4_MEM_IAPI.alloc_with_label(bytes, 0, kTool) : nullptr;
        if (!block) {
            std::printf("    memspace %llu: no NMU memory for its %llu bytes\n", static_cast<unsigned long long>(i),
                        static_cast<unsigned long long>(size));
            continue;
        }
        host.blocks.emplace_back(block, &FreeNmuBlock);
        if (kxrt4BufferCreate(memspace, reinterpret_cast<uint64_t>(block), &buffer) != KXRT4_STATUS_OK) continue;
        host.buffers.push_back(buffer);
        kxrt4CommandBuilderBindBuffer(builder, buffer);
    }
    const Kxrt4Status status = kxrt4CommandBuilderInto(&builder, &command);
    if (status != KXRT4_STATUS_OK) {
        std::printf("    command: %s\n", StatusText(status).c_str());
        kxrt4CommandBuilderInto(&builder, nullptr);
    }
    return command;
}

// Runs the task on its core through the NMU driver: its pre-process callback
// writes the core's addresses into the task, the done callback ends it.
bool RunNmuTask(Kxrt4ObjectHandle task, uint32_t core) {
    kx_nmu_task_t driver_task = nullptr;
    if (kx_nmu_task_alloc(&driver_task, 0) != KX_NMU_OK) {
        std::printf("      run: the NMU driver has no task to give\n");
        return false;
    }
    bool ran = false;
    const Kxrt4Status bound = kxrt4NmuTaskConfig(task, driver_task);
    if (bound != KXRT4_STATUS_OK) {
        std::printf("      run: %s\n", StatusText(bound).c_str());
    } else {
        int pre_process = -1, done = -1;
        const int result = kx_nmu_test_run_task(driver_task, &core, 1, 0, kDriverTaskDone, &pre_process, &done);
        ran = result == KX_NMU_OK && pre_process == 0 && done == 0;
        if (ran) {
            std::printf("      ran to completion on NMU core %u\n", core);
        } else {
            const std::string cause = kxrt4_tools::TakeLastError();
            std::printf("      run: driver %d, pre-process %d, done %d%s%s\n", result, pre_process, done,
                        cause.empty() ? "" : ": ", cause.c_str());
        }
    }
    kx_nmu_task_free(driver_task);
    return ran;
}

bool BuildPipeline(Kxrt4ObjectHandle graph) {
    Host host;
    Kxrt4ObjectHandle builder{}, pipeline{};
    kxrt4PipelineBuilderCreate({}, &builder);
    uint64_t nodes = 0;
    kxrt4GraphGetNumNodes(graph, &nodes);
    for (uint64_t i = 0; i < nodes; ++i) {
        Kxrt4ObjectHandle node{};
        int32_t category = 0;
        const char* name = "";
        if (kxrt4GraphGetNode(graph, i, &node) != KXRT4_STATUS_OK) continue;
        kxrt4NodeGetDeviceCategory(node, &category);
        if (category != KXRT4_DEVICE_CATEGORY_NMU && category != KXRT4_DEVICE_CATEGORY_DSP) continue;
        kxrt4NodeGetName(node, &name);
        std::printf("  node %s\n", name);
        const Kxrt4ObjectHandle command = CommandOf(node, host);
        if (!command.object) continue;
        host.commands.push_back(command);
        kxrt4PipelineBuilderPushCommand(builder, command);
    }
    const Kxrt4Status made = kxrt4PipelineBuilderInto(&builder, &pipeline);
    if (made != KXRT4_STATUS_OK) {
        std::printf("  pipeline: %s\n", StatusText(made).c_str());
        return false;
    }
    bool all_ran = true;
    uint64_t tasks = 0;
    kxrt4PipelineGetNumNmuTasks(pipeline, &tasks);
    std::printf("  pipeline of %zu command%s, %llu NMU task%s\n", host.commands.size(),
                host.commands.size() == 1 ? "" : "s", static_cast<unsigned long long>(tasks), tasks == 1 ? "" : "s");
    for (uint64_t i = 0; i < tasks; ++i) {
        Kxrt4ObjectHandle task{};
        const Kxrt4Status status = kxrt4PipelineGetNmuTask2(pipeline, i, &task);
        std::printf("    NMU task of core %llu: %s\n", static_cast<unsigned long long>(i), StatusText(status).c_str());
        if (status != KXRT4_STATUS_OK || !RunNmuTask(task, static_cast<uint32_t>(i))) all_ran = false;
    }
    // The runtime builds the DSP task from every command, and warns about
    // each value it leaves out: an NMU node's values that are not buffers.
    std::printf("    building the DSP task from every command; a value that is not a buffer (an NMU node has\n"
                "    some) is left out, with a warning\n");
    Kxrt4ObjectHandle dsp{};
    Kxrt4Status status = kxrt4PipelineGetDspTask(pipeline, &dsp);
    std::printf("    DSP task: %s\n", StatusText(status).c_str());
    if (status == KXRT4_STATUS_OK) {
        // The core's driver session is open while the task is mapped, as the
        // DSP client holds it before it hands the core work.
        const int session = kx_vdsp_init(0);
        uint64_t device_address = 0, size = 0;
        status = kxrt4DspTaskSetCoreId(dsp, 0);
        if (status == KXRT4_STATUS_OK) status = kxrt4DspTaskGetDeviceAddr(dsp, &device_address);
        if (status == KXRT4_STATUS_OK) status = kxrt4DspTaskGetSize(dsp, &size);
        if (status == KXRT4_STATUS_OK) {
            std::printf("      mapped for DSP core 0: %llu bytes at device address 0x%llx\n",
                        static_cast<unsigned long long>(size), static_cast<unsigned long long>(device_address));
            std::printf("      not run: the inference library hands a DSP task to its core, and it is not part\n"
                        "      of this system; no remote call of the DSP client carries a model's DSP task\n");
        } else {
            std::printf("      mapping for DSP core 0: %s\n", StatusText(status).c_str());
        }
        if (session == 0) kx_vdsp_deinit(0);
    }
    if (status != KXRT4_STATUS_OK) all_ran = false;
    kxrt4PipelineDestroy(&pipeline);
    return all_ran;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && kxrt4_tools::IsHelp(argv[1])) {
        PrintUsage(stdout);
        return 0;
    }
    // The tool takes no option: one is refused as such, not read as a file.
    const bool option = argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0';
    if (argc != 2 || option) {
        if (option) std::fprintf(stderr, "%s: unknown option %s\n", kTool, argv[1]);
        else std::fprintf(stderr, "%s: %s\n", kTool, argc < 2 ? "no file given" : "too many arguments");
        PrintUsage(stderr);
        return 2;
    }
    const char* path = argv[1];
    if (!kxrt4_tools::InstallErrorCapture(kTool)) return 1;
    if (const std::string reason = kxrt4_tools::UnreadableFile(path); !reason.empty()) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", kTool, path, reason.c_str());
        return 1;
    }
    Kxrt4ObjectHandle header{};
    if (const Kxrt4Status status = kxrt4KxmHeaderCreateByFilename({}, path, &header); status != KXRT4_STATUS_OK) {
        std::fprintf(stderr, "%s: %s is not a kxm4 model: %s\n", kTool, path, StatusText(status).c_str());
        return 1;
    }
    int32_t march = 0;
    kxrt4KxmHeaderGetNmuMarch(header, &march);
    kxrt4KxmHeaderDestroy(&header);
    if (!kxrt4_tools::MakeInstance(march)) {
        std::fprintf(stderr, "%s: cannot make a runtime instance for the model's march\n", kTool);
        return 1;
    }
    Kxrt4ObjectHandle model{};
    const Kxrt4Status status = kxrt4KxmCreateByFilename({}, path, 0, &model);
    if (status != KXRT4_STATUS_OK) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", kTool, path, StatusText(status).c_str());
        return 1;
    }
    // The driver runs a task's pre-process callback when the task is run,
    // not when the callback is set.
    kx_nmu_test_set_defer_pre_process(1);
    bool all_ran = true;
    uint64_t graphs = 0;
    kxrt4KxmGetNumGraphs(model, &graphs);
    for (uint64_t g = 0; g < graphs; ++g) {
        Kxrt4ObjectHandle graph{};
        const char* name = "";
        if (kxrt4KxmGetGraph(model, g, &graph) != KXRT4_STATUS_OK) continue;
        kxrt4GraphGetName(graph, &name);
        std::printf("graph %s\n", name);
        if (!BuildPipeline(graph)) all_ran = false;
    }
    kxrt4KxmDestroy(&model);
    return all_ran ? 0 : 1;
}
