// Collects what one core's NMU task blob holds while a pipeline's commands
// are added to it: relocatable memories, function calls with their
// registers, one standalone task per command; then writes the blob.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "any_error.hpp"
#include "command.h"
#include "kxrt4_fb/task_schema.h"
#include "nmu_mem_pool.h"
#include "nmu_task_info.h"

namespace kxrt4_cmd {

namespace nmu = kxfw_fb::nmu;

// The modifier of a constant register: 0 or 1 an L2 DMA register (1 for a
// channel offset), 2 a core base address register, 3 a plain register.
struct DmaGprConfig {
    uint64_t mask = 0;
    uint8_t rshift = 0;
    uint8_t chan_offset = 3;
};

class NmuTaskBuilder {
public:
    NmuTaskBuilder(uint32_t core_index, std::string graph_name);

    void AddRelocatableMemory(uint64_t address, uint64_t size);
    void AddConstantRegister(uint64_t value, uint16_t register_number, DmaGprConfig config);
    kxrt4::Result<void> AddMemoryRegister(uint64_t address, uint64_t size, uint64_t offset, uint16_t register_number);
    kxrt4::Result<void> SetInstructions(uint64_t address, uint64_t length);
    kxrt4::Result<void> SetSpuKernelNumber(uint32_t kernel_number);
    void FinishFunccall(const Command& command);
    kxrt4::Result<void> AddCommandTask(const Command& command);
    void AddLatency(std::optional<kxrt4_model::Duration> latency) { latencies_.push_back(latency); }

    std::vector<uint8_t> FinishBasicTable();
    std::vector<uint8_t> FinishDetailTable();
    // The blob in a cacheable pool allocation.
    kxrt4::Result<nmu_mem_pool::NmuPoolAllocation> Finish();
    std::vector<nmu_mem_pool::NmuPoolAllocation> TakeOwnedAllocations() { return std::move(owned_); }

    uint32_t core_index() const { return core_index_; }
    size_t memory_count() const { return memories_.size(); }
    size_t closed_call_count() const { return all_calls_.size(); }
    size_t segment_call_count() const { return segment_calls_.size(); }
    const std::array<uint64_t, 6>& required_features() const { return required_features_; }

private:
    kxrt4::Result<uint32_t> NextMemoryIndex(kxrt4::source_location location = kxrt4::source_location::current()) const;
    // The repeat count of the graph-scoped duplication setting of the
    // instructions or of the function calls, when it names this graph.
    std::optional<uint64_t> DuplicationCount(bool instructions) const;
    // The command's hardware-performance buffer of this core as a memory and
    // the place of this core's counters in it.
    kxrt4::Result<kxrt4_fb::Ref<nmu::HardwarePerfInfo>> AddHardwarePerf(const Buffer& perf);
    // The `spu_info` of the command's standalone task: null when the node
    // has no SPU work on this core or its memories cannot all be found.
    kxrt4::Result<kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>> BuildSpuInfo(const Command& command);
    // Its steps. The maps of bound buffers and of dynamic shape records fill
    // `vaddr_hash_` and are false when a memory cannot be found; the places
    // give each SPU variable its memory; the blob registers the SPU code, the
    // raw data and the `SpuInfo` itself as memories of the task.
    struct SpuVariablePlace;
    bool MapBoundBuffers(const Command& command);
    bool MapDynamicInfo(const Command& command);
    kxrt4::Result<std::vector<SpuVariablePlace>> PlaceSpuVariables(const Command& command,
                                                                   const kxrt4_model::SpuTaskInfo& spu) const;
    kxrt4_fb::Ref<kxrt4_fb::VectorTag<kxfw_fb::VariableRef>> BuildVariableRefs(
        kxrt4_fb::TableBuilder& fb, const kxrt4_model::SpuTaskInfo& spu,
        const std::vector<SpuVariablePlace>& places) const;
    kxrt4::Result<kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>> WriteSpuInfo(const Node& node,
                                                                        const kxrt4_model::SpuTaskInfo& spu,
                                                                        const std::vector<SpuVariablePlace>& places);
    // A copy of the bytes in a cacheable pool block that the task keeps,
    // registered as the next memory; its index.
    kxrt4::Result<uint32_t> AddOwnedCopy(const std::vector<uint8_t>& bytes);

    kxrt4_fb::TableBuilder header_builder_;
    kxrt4_fb::TableBuilder basic_;
    std::vector<kxrt4_fb::Ref<nmu::RelocatableMemoryDesc>> memories_;
    std::vector<std::optional<kxrt4_model::Duration>> latencies_;
    kxrt4_fb::TableBuilder detail_;
    std::vector<kxrt4_fb::Ref<nmu::GprDesc>> open_registers_;
    std::vector<kxrt4_fb::Ref<nmu::SimpleAcuFunccall>> segment_calls_;
    std::vector<kxrt4_fb::Ref<nmu::SimpleAcuFunccall>> all_calls_;
    std::vector<kxrt4_fb::Ref<nmu::TaskStandalone>> standalone_tasks_;
    std::vector<kxrt4_fb::Ref<nmu::DmaGprDesc>> l2dma_registers_;
    std::vector<kxrt4_fb::Ref<nmu::CoreBaseAddrGprDesc>> core_base_registers_;
    kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc> open_instructions_;
    kxrt4_fb::Ref<nmu::SpuDescByFunccall> open_spu_desc_;
    std::array<uint64_t, 6> required_features_{};
    std::vector<nmu_mem_pool::NmuPoolAllocation> owned_;
    std::string graph_name_;
    std::unordered_map<uint64_t, uint32_t> mem_hash_;
    std::unordered_map<uint64_t, uint32_t> vaddr_hash_;  // object identity -> memory index
    uint32_t core_index_;
};

// Turns one function call's demands into the builder's registers,
// instructions and SPU kernel number, then closes the call.
kxrt4::Result<void> PrepareFunccall(const Command& command, NmuTaskBuilder& builder,
                                    const FunctionCallDemands& demands, uint32_t register_count);

// What one command adds to a core's task.
kxrt4::Result<void> AddToNmuTask(const Command& command, NmuTaskBuilder& builder, uint32_t core);

}  // namespace kxrt4_cmd
