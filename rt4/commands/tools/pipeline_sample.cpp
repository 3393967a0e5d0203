// Loads a kxm4 model and builds, for each graph, the pipeline of its NMU and
// DSP nodes as a host would: a command per node with a buffer bound to each
// memspace the host provides, the pipeline's NMU task of every core and its
// DSP task; prints what was made.
//
//   rt4_pipeline_sample <file>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"

namespace {

struct Host {
    std::vector<Kxrt4ObjectHandle> commands, buffers;
    std::vector<std::unique_ptr<void, void (*)(void*)>> blocks;
    ~Host() {
        for (auto& c : commands) kxrt4CommandDestroy(&c);
        for (auto& b : buffers) kxrt4BufferDestroy(&b);
    }
};

const char* StatusText(Kxrt4Status status) { return kxrt4StatusGetCString(status); }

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
        const size_t bytes = (size + 4095) / 4096 * 4096 + 4096;
        void* block = std::aligned_alloc(4096, bytes);
        if (!block) continue;
        host.blocks.emplace_back(block, std::free);
        if (kxrt4BufferCreate(memspace, reinterpret_cast<uint64_t>(block), &buffer) != KXRT4_STATUS_OK) continue;
        host.buffers.push_back(buffer);
        kxrt4CommandBuilderBindBuffer(builder, buffer);
    }
    const Kxrt4Status status = kxrt4CommandBuilderInto(&builder, &command);
    if (status != KXRT4_STATUS_OK) {
        std::printf("    command: %s\n", StatusText(status));
        kxrt4CommandBuilderInto(&builder, nullptr);
    }
    return command;
}

void BuildPipeline(Kxrt4ObjectHandle graph) {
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
        std::printf("  pipeline: %s\n", StatusText(made));
        return;
    }
    uint64_t tasks = 0;
    kxrt4PipelineGetNumNmuTasks(pipeline, &tasks);
    std::printf("  pipeline of %zu commands, %llu NMU tasks\n", host.commands.size(),
                static_cast<unsigned long long>(tasks));
    for (uint64_t i = 0; i < tasks; ++i) {
        Kxrt4ObjectHandle task{};
        const Kxrt4Status status = kxrt4PipelineGetNmuTask2(pipeline, i, &task);
        std::printf("    NMU task of core %llu: %s\n", static_cast<unsigned long long>(i), StatusText(status));
    }
    Kxrt4ObjectHandle dsp{};
    const Kxrt4Status status = kxrt4PipelineGetDspTask(pipeline, &dsp);
    uint64_t address = 0;
    if (status == KXRT4_STATUS_OK) kxrt4DspTaskGetHostAddr(dsp, &address);
    std::printf("    DSP task: %s\n", StatusText(status));
    kxrt4PipelineDestroy(&pipeline);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rt4_pipeline_sample <file>\n");
        return 2;
    }
    Kxrt4ObjectHandle header{};
    if (kxrt4KxmHeaderCreateByFilename({}, argv[1], &header) != KXRT4_STATUS_OK) {
        std::fprintf(stderr, "%s: not a kxm4 model\n", argv[1]);
        return 1;
    }
    int32_t march = 0;
    kxrt4KxmHeaderGetNmuMarch(header, &march);
    kxrt4KxmHeaderDestroy(&header);
    Kxrt4ObjectHandle builder{}, instance{};
    if (kxrt4InstanceBuilderCreate(march, &builder) != KXRT4_STATUS_OK ||
        kxrt4InstanceBuilderInto(&builder, &instance) != KXRT4_STATUS_OK) {
        std::fprintf(stderr, "cannot make a runtime instance for the model's march\n");
        return 1;
    }
    Kxrt4ObjectHandle model{};
    const Kxrt4Status status = kxrt4KxmCreateByFilename({}, argv[1], 0, &model);
    if (status != KXRT4_STATUS_OK) {
        std::fprintf(stderr, "load failed: %s\n", StatusText(status));
        return 1;
    }
    uint64_t graphs = 0;
    kxrt4KxmGetNumGraphs(model, &graphs);
    for (uint64_t g = 0; g < graphs; ++g) {
        Kxrt4ObjectHandle graph{};
        const char* name = "";
        if (kxrt4KxmGetGraph(model, g, &graph) != KXRT4_STATUS_OK) continue;
        kxrt4GraphGetName(graph, &name);
        std::printf("graph %s\n", name);
        BuildPipeline(graph);
    }
    kxrt4KxmDestroy(&model);
    return 0;
}
