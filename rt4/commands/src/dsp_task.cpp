#include "dsp_task.h"

#include <fmt/format.h>

#include <span>

#include "log.hpp"
#include "task.h"
#include "task_blob.h"

namespace kxrt4_cmd {

namespace dsp = kxfw_fb::dsp;

DspTaskBuilder::DspTaskBuilder() : basic_(1024), detail_(1024) {}

void DspTaskBuilder::AddMemory(uint64_t address, uint64_t length) {
    // The address is always stored, so that a core binding can fill it in.
    const auto device = dsp::DeviceAddr::Build(basic_, {.addr = uint64_t{0}});
    const kxrt4_fb::Ref<dsp::DeviceAddr> one[] = {device};
    const auto addrs = basic_.CreateTableVector(std::span<const kxrt4_fb::Ref<dsp::DeviceAddr>>(one));
    memories_.push_back(dsp::RelocatableMemoryDesc::Build(basic_, {.host_addr = address, .size = length, .device_addrs = addrs}));
    vaddr_hash_.emplace(address, static_cast<uint32_t>(memories_.size() - 1));
}

kxrt4::Result<void> DspTaskBuilder::AddBufferMemory(uint64_t address, uint64_t length) {
    if (length == 0)
        return kxrt4::make_logged_error(kxrt4::Status::InvalidArgument, kDspTaskTarget,
                                        fmt::format("generate a invalid relocatable memory with size {}", length));
    AddMemory(address, length);
    return {};
}

void DspTaskBuilder::AddNode(const Command& command) {
    const auto name = detail_.CreateString(command.node->name);
    tasks_.push_back(dsp::TaskStandalone::Build(detail_, {.node_name = name}));
}

kxrt4::Result<std::unique_ptr<DspTask>> DspTaskBuilder::Finish() {
    const auto memories = basic_.CreateTableVector(std::span<const kxrt4_fb::Ref<dsp::RelocatableMemoryDesc>>(memories_));
    dsp::TaskBasicInfo::Args basic_args{.memories = memories, .addr_already_filled = true, .core_index = -1};
    basic_args.estimated_time.emplace().set_time_ns(0);
    auto basic = basic_.Finish(dsp::TaskBasicInfo::Build(basic_, basic_args));
    const auto tasks = detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<dsp::TaskStandalone>>(tasks_));
    auto detail = detail_.Finish(dsp::TaskDetailInfo::Build(detail_, {.tasks = tasks}));
    if (!basic || !detail)
        return kxrt4::make_logged_error(kxrt4::Status::InternalError, kDspTaskTarget,
                                        "DSP task tables cannot be finished: " +
                                            (!basic ? basic.error().message : detail.error().message));
    auto raw = WriteTaskBlob(basic.value(), detail.value(), kDspTaskTarget);
    if (!raw) return raw.take_error();
    auto task = std::make_unique<DspTask>();
    task->owned_blocks = std::move(owned_);
    task->raw_data = raw.take();
    task->host_address = reinterpret_cast<uint64_t>(task->raw_data.data());
    return task;
}

kxrt4::Result<void> AddToDspTask(const Command& command, DspTaskBuilder& builder) {
    const CoreTaskValues* group = nullptr;
    for (const auto& g : command.core_task_values) {
        if (g.core_id == 0) {
            group = &g;
            break;
        }
    }
    if (!group) return {};
    for (const auto& call : group->calls) {
        for (const TaskDemand& d : call) {
            if (d.kind != TaskValueKind::BufferWithOffset) {
                KXRT4_LOG_ERROR(task::kTarget, "The DSP does not support the corresponding TaskValue type.");
                continue;
            }
            const uint64_t address = d.buffer->address, size = d.buffer->size, offset = d.second;
            auto added = offset <= size ? builder.AddBufferMemory(address + offset, size - offset)
                                        : builder.AddBufferMemory(address, size);
            if (!added) return added;
        }
    }
    builder.AddNode(command);
    return {};
}

kxrt4::Result<std::unique_ptr<DspTask>> PrepareDspTask(const std::vector<Arc<Command>>& commands) {
    DspTaskBuilder builder;
    for (const auto& command : commands) {
        auto added = AddToDspTask(*command, builder);
        if (!added) return added.take_error();
    }
    return builder.Finish();
}

}  // namespace kxrt4_cmd
