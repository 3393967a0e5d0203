// The DSP task of a pipeline: the memories its DSP nodes need and one entry
// per node with its DSP information, in a task blob of the DSP schema.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "handle.hpp"
#include "any_error.hpp"
#include "command.h"
#include "kxrt4_fb/task_schema.h"
#include "nmu_mem_pool.h"
#include "nmu_task_info.h"

namespace kxrt4_cmd {

inline constexpr const char* kDspTaskTarget = "kxrt4_cmd::dsp_task";

class DspTask : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::DspTask> {
public:
    DspTask() = default;
    DspTask(const DspTask&) = delete;
    DspTask& operator=(const DspTask&) = delete;
    // Unmapped from the DSP cores it was mapped for, then freed.
    ~DspTask();

    // Maps the task for DSP core 0 or 1; a mapped core is left as it is.
    Kxrt4Status SetCoreId(int32_t core);
    kxrt4::Result<const DspTaskInfos*> Info() { return info_.Get(raw_data.data(), raw_data.length()); }

    std::vector<nmu_mem_pool::NmuPoolAllocation> owned_blocks;
    nmu_mem_pool::NmuPoolAllocation raw_data;
    uint64_t size = 0;  // the mapped size; 0 until a core is bound
    uint64_t host_address = 0;
    uint64_t device_addresses = 0;  // core 0 in bits 0-31, core 1 in bits 32-63

private:
    CachedTaskInfo<DspTaskInfos> info_;
};

// A relocation of one DSP variable: the memory it lives in (-1 outside
// DDR) and its offset there.
struct DspRelocation {
    int32_t index = -1;
    uint64_t offset = 0;
};

class DspTaskBuilder {
public:
    DspTaskBuilder();
    void AddMemory(uint64_t address, uint64_t length);
    kxrt4::Result<void> AddBufferMemory(uint64_t address, uint64_t length);
    // The command's node, with its DSP information when the node has some;
    // `values` are the buffer values of its first group.
    kxrt4::Result<void> AddNode(const Command& command, const CoreTaskValues* values);
    kxrt4::Result<std::unique_ptr<DspTask>> Finish();

    size_t memory_count() const { return memories_.size(); }

private:
    // The node's DSP information, or null when its memories are not all known.
    kxrt4::Result<kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>> AddDspInfo(const Command& command,
                                                                     const CoreTaskValues* values);
    kxrt4::Result<uint32_t> AddCopy(const std::vector<uint8_t>& bytes);

    kxrt4_fb::TableBuilder basic_;
    kxrt4_fb::TableBuilder detail_;
    std::vector<kxrt4_fb::Ref<kxfw_fb::dsp::RelocatableMemoryDesc>> memories_;
    std::vector<kxrt4_fb::Ref<kxfw_fb::dsp::TaskStandalone>> tasks_;
    std::vector<nmu_mem_pool::NmuPoolAllocation> owned_;
    std::unordered_map<uint64_t, uint32_t> vaddr_hash_;  // host address -> memory index
    std::unordered_map<uint64_t, uint32_t> mem_hash_;    // memspace identity -> memory index
};

namespace dsp_task {
// The DSP information blob of a node.
std::vector<uint8_t> build_dsp_info(const kxrt4_model::DspNodeInfo& info, uint32_t elf_index, uint32_t argument_index,
                                    const std::vector<DspRelocation>& relocations, uint64_t runtime_id,
                                    uint32_t runtime_pid, uint64_t graph_id);
}  // namespace dsp_task

// What one command adds to the pipeline's DSP task.
kxrt4::Result<void> AddToDspTask(const Command& command, DspTaskBuilder& builder);
kxrt4::Result<std::unique_ptr<DspTask>> PrepareDspTask(const std::vector<Arc<Command>>& commands);

}  // namespace kxrt4_cmd
