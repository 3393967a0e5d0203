#include "dsp_task.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cstring>
#include <span>

#include "dsp_node_info.h"
#include "graph.h"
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

kxrt4::Result<uint32_t> DspTaskBuilder::AddCopy(const std::vector<uint8_t>& bytes) {
    auto block = CopyToTaskMemory(bytes, "DSP", kDspTaskTarget);
    if (!block) return block.take_error();
    const auto index = static_cast<uint32_t>(memories_.size());
    AddMemory(reinterpret_cast<uint64_t>(block.value().data()), bytes.size());
    owned_.push_back(block.take());
    return index;
}

kxrt4::Result<kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>> DspTaskBuilder::AddDspInfo(const Command& command,
                                                                                 const CoreTaskValues* values) {
    const Node& node = *command.node;
    const kxrt4_model::DspNodeInfo& info = *node.dsp_info;
    // The memory of each bound memspace, by the region its value added.
    if (values) {
        for (const auto& call : values->calls) {
            for (const TaskDemand& d : call) {
                if (d.kind != TaskValueKind::BufferWithOffset) continue;
                const auto key = reinterpret_cast<uint64_t>(d.buffer->memspace.address());
                if (mem_hash_.count(key)) continue;
                const uint64_t host = d.buffer->address + (d.second > d.buffer->size ? 0 : d.second);
                auto it = vaddr_hash_.find(host);
                if (it == vaddr_hash_.end()) {
                    KXRT4_LOG_ERROR(kDspTaskTarget,
                                    "Cannot get the hashmap value with host_addr:{} to index of relo_memory_desc_vec",
                                    host);
                    KXRT4_LOG_WARN(kDspTaskTarget, "Cannot generate relocatable memory hashmap, and dsp info is set to None");
                    return kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>();
                }
                mem_hash_.emplace(key, it->second);
            }
        }
    }
    std::vector<DspRelocation> relocations;
    for (const auto& v : info.variables) {
        DspRelocation item{-1, v->offset};
        if (v->memspace->location == kxrt4_model::MemspaceLocation::Ddr) {
            const bool constant = v->memspace->IsConstant() && v->memspace->constant_buffer;
            const uint64_t key = constant ? v->memspace->constant_buffer->address
                                          : reinterpret_cast<uint64_t>(v->memspace.get());
            const auto& map = constant ? vaddr_hash_ : mem_hash_;
            auto it = map.find(key);
            // The key is a host address or the memspace object: named by what
            // the task lacks instead, which a reader can find in the model.
            if (it == map.end())
                return kxrt4::make_logged_error(
                    kxrt4::Status::InvalidArgument, kDspTaskTarget,
                    fmt::format("DSP variable `{}` at offset {} of memspace `{}` cannot get the value from {}: "
                                "no memory of the DSP task holds {}",
                                v->name, v->offset, v->memspace->name, constant ? "vaddr_hash" : "mem_hash",
                                constant ? "the memspace's constant data" : "the buffer bound to the memspace"));
            item.index = static_cast<int32_t>(it->second);
        }
        relocations.push_back(item);
    }
    const auto code = info.ImageCopy(0);
    const auto elf_index = static_cast<uint32_t>(memories_.size());
    AddMemory(reinterpret_cast<uint64_t>(code.data()), code.size());
    std::vector<uint8_t> arguments = info.variable_descriptors;
    if (arguments.empty()) arguments.assign(kxrt4_model::kDspDescriptorSize, 0);  // a pool block is never empty
    auto argument_index = AddCopy(arguments);
    if (!argument_index) return argument_index.take_error();
    uint64_t graph_id = 0;
    if (node.parent.Get()) {
        if (auto graph = node.parent.Get()->Upgrade()) graph_id = graph->unique_id;
    }
    const auto blob = dsp_task::build_dsp_info(info, elf_index, argument_index.value(), relocations, node.id,
                                               static_cast<uint32_t>(::getpid()), graph_id);
    auto blob_index = AddCopy(blob);
    if (!blob_index) return blob_index.take_error();
    return kxfw_fb::MemoryValueDesc::Build(detail_, {.index = blob_index.value(), .offset = 0});
}

kxrt4::Result<void> DspTaskBuilder::AddNode(const Command& command, const CoreTaskValues* values) {
    kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc> dsp_info;
    if (command.node->dsp_info) {
        auto made = AddDspInfo(command, values);
        if (!made) return made.take_error();
        dsp_info = made.value();
    }
    const auto name = detail_.CreateString(command.node->name);
    tasks_.push_back(dsp::TaskStandalone::Build(detail_, {.node_name = name, .dsp_info = dsp_info}));
    return {};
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
    // The DSP reads the raw data from memory, not from this CPU's cache.
    nmu_mem_pool::clean(raw.value());
    auto task = std::make_unique<DspTask>();
    task->owned_blocks = std::move(owned_);
    task->raw_data = raw.take();
    task->host_address = reinterpret_cast<uint64_t>(task->raw_data.data());
    return task;
}

kxrt4::Result<void> AddToDspTask(const Command& command, DspTaskBuilder& builder) {
    // A DSP node carries one core-0 group per memspace it lists: every one
    // of them holds a buffer the DSP needs, not only the first.
    CoreTaskValues values{0, {}};
    bool found = false;
    for (const auto& g : command.core_task_values) {
        if (g.core_id != 0) continue;
        found = true;
        values.calls.insert(values.calls.end(), g.calls.begin(), g.calls.end());
    }
    if (!found) return {};
    for (size_t c = 0; c < values.calls.size(); ++c) {
        const auto& call = values.calls[c];
        for (size_t i = 0; i < call.size(); ++i) {
            const TaskDemand& d = call[i];
            if (d.kind != TaskValueKind::BufferWithOffset) {
                // The value is left out and the task still builds: a warning, not an error.
                KXRT4_LOG_WARN(task::kTarget,
                               "The DSP does not support the corresponding TaskValue type: value {} ({}{}) of "
                               "function call {} of node `{}` is left out",
                               i, TaskValueKindName(d.kind),
                               d.key == DemandKey::Register ? fmt::format(", register {}", d.register_index) : "", c,
                               command.node->name);
                continue;
            }
            const uint64_t address = d.buffer->address, size = d.buffer->size, offset = d.second;
            auto added = offset <= size ? builder.AddBufferMemory(address + offset, size - offset)
                                        : builder.AddBufferMemory(address, size);
            if (!added) return added;
        }
    }
    return builder.AddNode(command, &values);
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
