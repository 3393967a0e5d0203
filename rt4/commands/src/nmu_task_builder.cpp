/*
 * Collects commands into the two tables of an NMU task blob: basic_ lists the memories, detail_
 * the calls, registers and per-command tasks that refer to those memories by index. For each call,
 * registers, instructions and the SPU description gather in open_ members until FinishFunccall
 * closes them into a call. AddCommandTask then wraps the calls gathered since the last command
 * into a standalone task, and Finish writes both tables into one block. The order matters:
 * whatever is still open belongs to the next FinishFunccall, and a builder that returned an error
 * should be dropped.
 */
#include "nmu_task_builder.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cstring>
#include <span>

#include "command_error.h"
#include "env_config.hpp"
#include "errors.hpp"
#include "graph.h"
#include "kxrt4_fb/bytes.h"
#include "march.hpp"
#include "task.h"
#include "task_blob.h"

namespace kxrt4_cmd {
namespace {

constexpr const char* kHookTarget = "kxrt4_target_impl";

// A table that cannot be finished goes to Fatal instead of coming back as an error, which lets the
// two Finish...Table methods return plain bytes.
template <class T>
std::vector<uint8_t> FinishOrStop(kxrt4_fb::TableBuilder& builder, kxrt4_fb::Ref<T> root) {
    auto bytes = builder.Finish(root);
    if (!bytes) kxrt4_model::Fatal("NMU task table cannot be finished: " + bytes.error().message);
    return std::move(bytes).value();
}

// The whole list `count` times in a row (once without a count).
template <class T>
std::vector<T> Repeated(const std::vector<T>& list, std::optional<uint64_t> count) {
    // Calls A, B with a count of 2 give A, B, A, B, not A, A, B, B.
    std::vector<T> out;
    for (uint64_t k = 0; k < count.value_or(1); ++k) out.insert(out.end(), list.begin(), list.end());
    return out;
}

}  // namespace

NmuTaskBuilder::NmuTaskBuilder(uint32_t core_index, std::string graph_name)
    : header_builder_(1024), basic_(1024), detail_(1024), graph_name_(std::move(graph_name)), core_index_(core_index) {}

// The index the next added memory will get: with 3 memories it is 3. Take it before
// AddRelocatableMemory, which moves the count on.
kxrt4::Result<uint32_t> NmuTaskBuilder::NextMemoryIndex(kxrt4::source_location location) const {
    if (memories_.size() > UINT32_MAX)
        return Fail(kxrt4::Status::InternalError, "memory index does not fit 32 bits", kNmuTaskTarget, location);
    return static_cast<uint32_t>(memories_.size());
}

void NmuTaskBuilder::AddRelocatableMemory(uint64_t address, uint64_t size) {
    // Each memory gets one device address for the ACU or VPU side and one for the SPU side, both
    // written as 0 here.
    const auto acu = nmu::DeviceAddr::Build(basic_, {.smmu = nmu::SmmuCategory::AcuOrVpu, .addr = 0});
    const auto spu = nmu::DeviceAddr::Build(basic_, {.smmu = nmu::SmmuCategory::Spu, .addr = 0});
    const kxrt4_fb::Ref<nmu::DeviceAddr> both[] = {acu, spu};
    const auto addrs = basic_.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::DeviceAddr>>(both));
    const auto memory = nmu::RelocatableMemoryDesc::Build(
        basic_, {.host_addr = address, .size = size, .device_addrs = addrs, .riscv_addr = 0, .vpu_addr = 0});
    const auto index = static_cast<uint32_t>(memories_.size());
    memories_.push_back(memory);
    mem_hash_.emplace(address, index);  // the first memory of an address keeps its index
}

void NmuTaskBuilder::AddConstantRegister(uint64_t value, uint16_t register_number, DmaGprConfig config) {
    kxrt4_fb::Ref<nmu::ConstantValueDesc> constant;
    // A chan_offset of 3 marks a constant that does not depend on the core: it goes into neither
    // of the two lists below.
    if (config.chan_offset == 3) {
        constant = nmu::ConstantValueDesc::Build(detail_, {.data = static_cast<int64_t>(value)});
    } else {
        // Rewritten in place for the core the task runs on: the word is
        // written even when it is 0.
        detail_.StartTable();
        detail_.AddScalar<int64_t>(0, static_cast<int64_t>(value));
        constant = detail_.EndTable<nmu::ConstantValueDesc>();
    }
    const auto gpr = nmu::GprDesc::Build(
        detail_, {.index = register_number, .value_type = nmu::ValueDesc::constant, .value = constant});
    // Belongs to the open call; FinishFunccall writes these registers as a vector and clears the
    // list.
    open_registers_.push_back(gpr);
    // Sorts the register into the list it is rewritten from: 2 goes to the core base addresses, 0
    // and 1 to the DMA registers, where 1 sets the chan_offset flag. Both lists end up in the
    // debug information of the detail table.
    if (config.chan_offset == 2) {
        core_base_registers_.push_back(nmu::CoreBaseAddrGprDesc::Build(detail_, {.gpr = gpr}));
    } else if (config.chan_offset != 3) {
        l2dma_registers_.push_back(nmu::DmaGprDesc::Build(
            detail_, {.gpr = gpr, .chan_offset = config.chan_offset == 1, .mask = config.mask, .rshift = config.rshift}));
    }
}

kxrt4::Result<void> NmuTaskBuilder::AddMemoryRegister(uint64_t address, uint64_t size, uint64_t offset,
                                                      uint16_t register_number) {
    if (size == 0)
        return Fail(kxrt4::Status::InvalidArgument,
                    fmt::format("generate a invalid relocatable memory with size {}", size), kNmuTaskTarget);
    // Taken before the memory is added at the end, so the register's descriptor points at the
    // memory added by this very call.
    auto index = NextMemoryIndex();
    if (!index) return index.take_error();
    const auto memory =
        kxfw_fb::MemoryValueDesc::Build(detail_, {.index = index.value(), .offset = static_cast<int64_t>(offset)});
    open_registers_.push_back(
        nmu::GprDesc::Build(detail_, {.index = register_number, .value_type = nmu::ValueDesc::memory, .value = memory}));
    AddRelocatableMemory(address, size);
    return {};
}

// Gives a count only when the setting is at least 2 and names this graph. In the other cases
// callers see no value, and Repeated then writes its list once.
std::optional<uint64_t> NmuTaskBuilder::DuplicationCount(bool instructions) const {
    const auto setting = kxrt4::EnvConfig::Get().GraphScopedValue(
        instructions ? kxrt4::EnvConfig::GraphScoped::RunAcuInstDup : kxrt4::EnvConfig::GraphScoped::RunAcuFunccallDup);
    if (!setting || setting->value < 2 || setting->graph_name != graph_name_) return std::nullopt;
    return setting->value;
}

kxrt4::Result<void> NmuTaskBuilder::SetInstructions(uint64_t address, uint64_t length) {
    if (const auto count = DuplicationCount(true)) {
        // The instructions run `count` times in a row, from a copy the task keeps.
        if (length > UINT64_MAX / *count)
            return Fail(kxrt4::Status::InternalError, "duplicated instructions do not fit 64 bits", kNmuTaskTarget);
        std::vector<uint8_t> repeated;
        // With 16 bytes and a count of 3 the copy holds 48 bytes. The division above has already
        // ruled out an overflow of this product.
        repeated.reserve(length * *count);
        const auto* bytes = reinterpret_cast<const uint8_t*>(address);
        for (uint64_t k = 0; k < *count; ++k) repeated.insert(repeated.end(), bytes, bytes + length);
        auto copy = CopyToTaskMemory(repeated, "SPU", "kxrt4_cmd::spu_task");
        if (!copy) return copy.take_error();
        // From here on the descriptor names the copy, not the caller's instructions, so the copy
        // is kept in owned_ to stay alive with the task.
        address = reinterpret_cast<uint64_t>(copy.value().data());
        length = copy.value().length();
        owned_.push_back(copy.take());
    }
    // Same order as for a register: the index first, then the memory that receives it. The
    // descriptor replaces one set earlier for the open call.
    auto index = NextMemoryIndex();
    if (!index) return index.take_error();
    open_instructions_ = kxfw_fb::MemoryValueDesc::Build(detail_, {.index = index.value(), .offset = 0});
    AddRelocatableMemory(address, length);
    return {};
}

kxrt4::Result<void> NmuTaskBuilder::SetSpuKernelNumber(uint32_t kernel_number) {
    // A call takes one kernel number. FinishFunccall resets the reference, so the next call can
    // set its own.
    if (!open_spu_desc_.IsNull()) return Fail(kxrt4::Status::InternalError, "Already set spu desc", kNmuTaskTarget);
    open_spu_desc_ = nmu::SpuDescByFunccall::Build(detail_, {.kernel_num = kernel_number});
    return {};
}

void NmuTaskBuilder::FinishFunccall(const Command& command) {
    // The messages exchanged with other processors around the calls of this
    // core, from the node's synchronisation records of the core.
    const Node& node = *command.node;
    // Stays 0 when the node has no parent or its graph no longer exists.
    uint64_t graph_id = 0;
    if (node.parent.Get()) {
        if (auto graph = node.parent.Get()->Upgrade()) graph_id = graph->unique_id;
    }
    std::vector<kxrt4_fb::Ref<kxfw_fb::CommMsg>> pre, post;
    auto message = [&](const kxrt4_model::CommSync& sync) {
        const auto info = kxfw_fb::MessageInfo::Build(
            detail_, {.idx = static_cast<uint32_t>(sync.message),
                      .pid = static_cast<uint32_t>(::getpid()),
                      .kxm_id = node.id,
                      .graph_id = graph_id,
                      .sync_type = sync.notify ? kxfw_fb::SyncType::Notify : kxfw_fb::SyncType::Wait,
                      .object = static_cast<kxfw_fb::SyncObject>(sync.object)});
        return kxfw_fb::CommMsg::Build(detail_, {.msg_info = info});
    };
    for (const auto& group : node.acu_function_calls) {
        // The first group of this core supplies the messages and ends the search; empty entries in
        // it are skipped.
        if (group.core_id != core_index_) continue;
        for (const auto& entry : group.syncs) {
            if (!entry) continue;
            for (const auto& sync : entry->pre) pre.push_back(message(sync));
            for (const auto& sync : entry->post) post.push_back(message(sync));
        }
        break;
    }
    const auto gprs = detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::GprDesc>>(open_registers_));
    const auto pre_vector = detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<kxfw_fb::CommMsg>>(pre));
    const auto post_vector = detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<kxfw_fb::CommMsg>>(post));
    nmu::SimpleAcuFunccall::Args args{.gprs = gprs,
                                      .pre_sync_point = pre_vector,
                                      .post_sync_point = post_vector,
                                      .spu_desc = open_spu_desc_};
    // A call without instructions leaves the type and the reference at their defaults instead of
    // naming a memory.
    if (!open_instructions_.IsNull()) {
        args.instructions_type = nmu::ValueDesc::memory;
        args.instructions = open_instructions_;
    }
    const auto call = nmu::SimpleAcuFunccall::Build(detail_, args);
    // The call goes into two lists: all_calls_ grows over the whole task and fills the deprecated
    // single-task field, while segment_calls_ is emptied after each command.
    all_calls_.push_back(call);
    segment_calls_.push_back(call);
    // Without this reset the next call would inherit these registers and instructions, and setting
    // its kernel number would fail.
    open_registers_.clear();
    open_instructions_ = {};
    open_spu_desc_ = {};
}

kxrt4::Result<kxrt4_fb::Ref<nmu::HardwarePerfInfo>> NmuTaskBuilder::AddHardwarePerf(const Buffer& perf) {
    AddRelocatableMemory(perf.address, perf.size);
    // Looked up by address instead of using the newest index: when the address was added before,
    // the first memory's index is used.
    auto it = mem_hash_.find(perf.address);
    if (it == mem_hash_.end())
        return Fail(kxrt4::Status::InternalError, "Not found hwperf memory for basic reloc desc", kNmuTaskTarget);
    // A 64-byte header whose word at 24 places this core's 40-byte record.
    if (perf.size < 64) return Fail(kxrt4::Status::InternalError, "Invalid offset", kNmuTaskTarget);
    if (perf.address % 8 != 0)
        return Fail(kxrt4::Status::InternalError, "Invalid cast TargetAlignmentGreaterAndInputNotAligned",
                    kNmuTaskTarget);
    const auto* bytes = reinterpret_cast<const uint8_t*>(perf.address);
    const uint64_t record = kxrt4_fb::LoadLE<uint64_t>(bytes + 24);
    // Tested in this order so that the subtraction cannot wrap. In a buffer of 4096 bytes a record
    // at 4060 leaves 36 bytes and is refused.
    if (record > perf.size || perf.size - record < 40)
        return Fail(kxrt4::Status::InternalError, "Invalid offset", kNmuTaskTarget);
    if (record % 8 != 0)
        return Fail(kxrt4::Status::InternalError, "Invalid cast TargetAlignmentGreaterAndInputNotAligned",
                    kNmuTaskTarget);
    const uint8_t unit = bytes[record + 16];
    const uint64_t offset = kxrt4_fb::LoadLE<uint64_t>(bytes + record + 32);
    // The sum below goes into a signed 64-bit field. Comparing with the remaining room avoids an
    // addition that could itself overflow.
    if (offset >= (uint64_t{1} << 63) - record)
        return Fail(kxrt4::Status::InternalError, "The hwperf offset does not fit 63 bits", kNmuTaskTarget);
    // The stored offset is relative to the record, so the two are added: a record at 64 with an
    // offset of 128 gives 192 from the start of the buffer.
    const auto place = kxfw_fb::MemoryValueDesc::Build(
        detail_, {.index = it->second, .offset = static_cast<int64_t>(record + offset)});
    return nmu::HardwarePerfInfo::Build(detail_, {.buffer = place, .acu_cycle_unit = unit});
}

kxrt4::Result<void> NmuTaskBuilder::AddCommandTask(const Command& command) {
    kxrt4_fb::Ref<nmu::HardwarePerfInfo> perf_info;
    // A command without a performance buffer for this core keeps a null reference, and its task
    // then carries no such information.
    if (const Buffer* perf = command.HardwarePerfBuffer(core_index_)) {
        auto made = AddHardwarePerf(*perf);
        if (!made) return made.take_error();
        perf_info = made.value();
    }
    // The repeated list is a temporary that lives to the end of this statement, which is long
    // enough for the span over it.
    const auto calls = detail_.CreateTableVector(
        std::span<const kxrt4_fb::Ref<nmu::SimpleAcuFunccall>>(Repeated(segment_calls_, DuplicationCount(false))));
    // A segment holds this command's calls only: the next command starts empty.
    segment_calls_.clear();
    const auto acu = nmu::SimpleAcuTask::Build(detail_, {.funccalls = calls});
    const auto segment = nmu::TaskSegment::Build(detail_, {.inner_type = nmu::TaskInner::simple_acu, .inner = acu});
    const kxrt4_fb::Ref<nmu::TaskSegment> one[] = {segment};
    const auto segments = detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::TaskSegment>>(one));
    const Node& node = *command.node;
    const auto runtime_id =
        nmu::KxmRtId::Build(detail_, {.pid = static_cast<uint32_t>(::getpid()), .id = node.id, .timestamp = 0});
    const auto name = detail_.CreateString(node.name);
    const auto supported = nmu::SupportedDesc::Build(detail_, {.spu_preempt = true});
    // Built before the standalone task because that table takes the finished reference.
    auto spu_info = BuildSpuInfo(command);
    if (!spu_info) return spu_info.take_error();
    uint64_t graph_id = 0;
    if (node.parent.Get()) {
        if (auto graph = node.parent.Get()->Upgrade()) graph_id = graph->unique_id;
    }
    standalone_tasks_.push_back(nmu::TaskStandalone::Build(detail_, {.segments = segments,
                                                                     .hardware_perf_info = perf_info,
                                                                     .node_name = name,
                                                                     .spu_info = spu_info.value(),
                                                                     .kxm_runtime_id = runtime_id,
                                                                     .graph_id = graph_id,
                                                                     .supported_desc = supported}));
    // The builder remembers a failure, so one test here covers the tables built above for this
    // command.
    if (detail_.failed())
        return Fail(kxrt4::Status::InternalError, "NMU task detail table grew beyond its limit", kNmuTaskTarget);
    return {};
}

std::vector<uint8_t> NmuTaskBuilder::FinishBasicTable() {
    const auto memories =
        basic_.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::RelocatableMemoryDesc>>(memories_));
    nmu::TaskBasicInfo::Args args{.memories = memories, .addr_already_filled = true, .core_index = -1};
    bool all_present = true;
    uint64_t total = 0;
    // One command without an estimate makes the total meaningless, so the loop stops and the time
    // is left out altogether.
    for (const auto& latency : latencies_) {
        if (!latency) {
            all_present = false;
            break;
        }
        // Everything is summed in nanoseconds: 1 s 500 ns and 2 s give 3000000500.
        total += latency->seconds * 1000000000ull + latency->nanoseconds;
    }
    // Without any recorded latency all_present is still true, and the estimate is written as 0.
    if (all_present) args.estimated_time.emplace().set_time_ns(total);
    return FinishOrStop(basic_, nmu::TaskBasicInfo::Build(basic_, args));
}

std::vector<uint8_t> NmuTaskBuilder::FinishDetailTable() {
    // The flat list of calls from every command, written beside the per-command tasks and repeated
    // by the same setting as the calls of a segment.
    const auto calls = detail_.CreateTableVector(
        std::span<const kxrt4_fb::Ref<nmu::SimpleAcuFunccall>>(Repeated(all_calls_, DuplicationCount(false))));
    const auto acu = nmu::SimpleAcuTask::Build(detail_, {.funccalls = calls});
    const auto tasks = detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::TaskStandalone>>(standalone_tasks_));
    std::array<uint64_t, 6> words = required_features_;
    const auto march = kxrt4::FirmwareFeatures();
    // A feature is required when either the task or the platform asks for it: words 0b01 and 0b10
    // combine to 0b11.
    for (size_t k = 0; k < words.size(); ++k) words[k] |= march[k];
    const auto feature_words = detail_.CreateScalarVector(std::span<const uint64_t>(words));
    const auto features = kxfw_fb::FirmwareFeature::Build(detail_, {.fw_features = feature_words});
    nmu::TaskDetailInfo::Args args{.task_deprecated_type = nmu::TaskInner::simple_acu,
                                   .task_deprecated = acu,
                                   .tasks = tasks,
                                   .required_features = features};
    // The debug table exists only when some register is listed, and an empty one of the two lists
    // is left out of it.
    if (!l2dma_registers_.empty() || !core_base_registers_.empty()) {
        nmu::NmuTaskDebugInfo::Args debug;
        if (!l2dma_registers_.empty())
            debug.l2dma_gprs = detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::DmaGprDesc>>(l2dma_registers_));
        if (!core_base_registers_.empty())
            debug.core_base_addr_gprs =
                detail_.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::CoreBaseAddrGprDesc>>(core_base_registers_));
        args.debug_info = nmu::NmuTaskDebugInfo::Build(detail_, debug);
    }
    return FinishOrStop(detail_, nmu::TaskDetailInfo::Build(detail_, args));
}

kxrt4::Result<nmu_mem_pool::NmuPoolAllocation> NmuTaskBuilder::Finish() {
    const auto basic = FinishBasicTable();
    const auto detail = FinishDetailTable();
    auto blob = WriteTaskBlob(basic, detail, kNmuTaskTarget);
    // The tables were written by the CPU, so a cacheable block is written back to memory before
    // the blob is handed on. A failed write passes its error through.
    if (blob) nmu_mem_pool::clean(blob.value());
    return blob;
}

// Loads one call from its demands in two passes and closes it with FinishFunccall. An error
// returns before that, with registers possibly still open in the builder, so the caller must give
// the task up.
kxrt4::Result<void> PrepareFunccall(const Command& command, NmuTaskBuilder& builder, const FunctionCallDemands& demands,
                                    uint32_t register_count) {
    std::optional<uint64_t> inst_number;
    bool execute_time = false;
    // The instruction count is gathered first because the Instruction demand that needs it may
    // stand earlier in the list. The execute time is only checked here, for being single and
    // within 32 bits.
    for (const TaskDemand& d : demands) {
        if (d.kind == TaskValueKind::InstNumber) {
            if (inst_number)
                return Fail(kxrt4::Status::InternalError, "There are multiple demands with an inst number set.", kHookTarget);
            // The value is stored unsigned, so a negative count shows only after the cast.
            if (static_cast<int64_t>(d.value) < 0)
                return Fail(kxrt4::Status::InternalError, "The inst number of a demand is negative.", kHookTarget);
            inst_number = d.value;
        } else if (d.kind == TaskValueKind::ExecuteTime) {
            if (execute_time)
                return Fail(kxrt4::Status::InternalError, "There are multiple demands with an execute time set.", kHookTarget);
            if (d.value > UINT32_MAX)
                return Fail(kxrt4::Status::InternalError, "The execute time of a demand does not fit 32 bits.", kHookTarget);
            execute_time = true;
        }
    }
    for (const TaskDemand& d : demands) {
        switch (d.key) {
            case DemandKey::Instruction: {
                kxrt4::Result<void> set;
                // A UnifiedRef brings its own length, while a buffer with an offset needs the
                // separate instruction count.
                if (d.kind == TaskValueKind::UnifiedRef) {
                    set = builder.SetInstructions(d.value, d.second);
                } else if (d.kind == TaskValueKind::BufferWithOffset) {
                    if (!inst_number)
                        return Fail(kxrt4::Status::InternalError, "Inst_number is None, TaskValue cannot be BufferWithOffset.",
                                    kHookTarget);
                    // 8 bytes per instruction: a count of 10 covers 80 bytes from the buffer's
                    // offset.
                    set = builder.SetInstructions(d.value + d.second, *inst_number * 8);
                }
                if (!set) return set;
                break;
            }
            case DemandKey::Register: {
                // Checked before the index is narrowed to 16 bits, where a large one could
                // otherwise turn into another register's number.
                if (d.register_index >= register_count)
                    return Fail(kxrt4::Status::InternalError,
                                kxrt4::OutOfBoundError{d.register_index, 0, register_count}.to_string(), kHookTarget);
                const auto reg = static_cast<uint16_t>(d.register_index);
                switch (d.kind) {
                    case TaskValueKind::Constant: builder.AddConstantRegister(d.value, reg, {}); break;
                    case TaskValueKind::L2dmaChanOffset: builder.AddConstantRegister(d.value, reg, {0, 0, 1}); break;
                    case TaskValueKind::CoreBaseAddr:
                        // The register holds one more than the demand's value, so 0 is loaded as
                        // 1. Widening first keeps the addition from wrapping.
                        builder.AddConstantRegister(uint64_t{d.small_value} + 1, reg, {0, 0, 2});
                        break;
                    case TaskValueKind::TensorStride: {
                        const auto stride = static_cast<int64_t>(d.value);
                        // Strides are loaded in units of 32: 256 becomes 8 and -64 becomes -2, as
                        // the signed shift keeps the sign. A stride of 40 is refused, since the
                        // shift would drop its remainder.
                        if (stride % 32 != 0)
                            return Fail(kxrt4::Status::InternalError,
                                        fmt::format("Require value to be divisible by gpr size unit 32, but {}", stride),
                                        kHookTarget);
                        builder.AddConstantRegister(static_cast<uint64_t>(stride >> 5), reg, {});
                        break;
                    }
                    case TaskValueKind::UnifiedRef:
                    case TaskValueKind::NmuMemory: {
                        auto added = builder.AddMemoryRegister(d.value, d.second, 0, reg);
                        if (!added) return added;
                        break;
                    }
                    case TaskValueKind::BufferWithOffset: {
                        const uint64_t a = d.buffer->address, s = d.buffer->size, o = d.second;
                        // A host address is loaded as a constant with the demand's mask and shift,
                        // a missing shift counting as 0. It goes to the DMA registers with the
                        // chan_offset flag off, and no memory is listed for it.
                        if (d.address_type == kxrt4_model::GprAddressType::Host) {
                            builder.AddConstantRegister(a + o, reg,
                                                        {d.mask, d.right_shift_present ? d.right_shift : uint8_t{0}, 0});
                            break;
                        }
                        // Within the buffer, the memory starts at the offset: address 0x1000, size
                        // 4096 and offset 256 give a memory at 0x1100 of 3840 bytes. Beyond it,
                        // the whole buffer is listed and the offset goes into the descriptor. An
                        // offset equal to the size leaves 0 bytes, which AddMemoryRegister
                        // rejects.
                        auto added = o <= s ? builder.AddMemoryRegister(a + o, s - o, 0, reg)
                                            : builder.AddMemoryRegister(a, s, o, reg);
                        if (!added) return added;
                        break;
                    }
                    default:
                        return Fail(kxrt4::Status::InternalError,
                                    fmt::format("A demand of value kind {} cannot load register {}",
                                                static_cast<uint32_t>(d.kind), d.register_index),
                                    kHookTarget);
                }
                break;
            }
            // Accepted, but adds nothing to the call.
            case DemandKey::BufferData: break;
            // Keys without a case of their own land here too, so anything but an SPU kernel number
            // ends in an error.
            case DemandKey::SpuDescData:
            default: {
                if (d.kind != TaskValueKind::SpuKernelNumber)
                    return Fail(kxrt4::Status::InternalError, "Current only support spu kernel number", kHookTarget);
                auto set = builder.SetSpuKernelNumber(d.small_value);
                if (!set) return set;
                break;
            }
        }
    }
    builder.FinishFunccall(command);
    return {};
}

kxrt4::Result<void> AddToNmuTask(const Command& command, NmuTaskBuilder& builder, uint32_t core) {
    // Failures are passed on: a task missing part of a command must not
    // reach the driver.
    if (command.bufcnt) {
        // A command with a buffer counter gets an additional call ahead of its own ones. It runs
        // the 16-byte check block and loads no registers.
        auto block = CheckInstructionBlock();
        if (!block) return block.take_error();
        auto set = builder.SetInstructions(reinterpret_cast<uint64_t>(block.value()->data()), 16);
        if (!set) return set;
        builder.FinishFunccall(command);
    }
    const CoreTaskValues* group = nullptr;
    for (const auto& g : command.core_task_values) {
        if (g.core_id == core) {
            group = &g;
            break;
        }
    }
    // The command has no values for this core, so it adds neither a latency nor a standalone task
    // here.
    if (!group) return {};
    // The calls keep the order of the group, and the first failure ends the command.
    for (const auto& call : group->calls) {
        auto prepared = task::prepare_funccall(command, builder, call);
        if (!prepared) return prepared;
    }
    // Recorded even when the node has no estimate, because FinishBasicTable has to see the gap to
    // leave the total out.
    builder.AddLatency(command.node->estimated_latency);
    return builder.AddCommandTask(command);
}

}  // namespace kxrt4_cmd
