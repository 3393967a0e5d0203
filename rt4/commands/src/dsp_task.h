// The DSP task of a pipeline: the memories its DSP nodes need and one entry
// per node, in a task blob of the DSP schema.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "any_error.hpp"
#include "command.h"
#include "kxrt4_fb/task_schema.h"
#include "nmu_mem_pool.h"

namespace kxrt4_cmd {

inline constexpr const char* kDspTaskTarget = "kxrt4_cmd::dsp_task";

struct DspTask {
    std::vector<nmu_mem_pool::NmuPoolAllocation> owned_blocks;
    nmu_mem_pool::NmuPoolAllocation raw_data;
    uint64_t size = 0;  // the mapped size; 0 until a core is bound
    uint64_t host_address = 0;
    uint64_t device_addresses = 0;  // core 0 in bits 0-31, core 1 in bits 32-63
};

class DspTaskBuilder {
public:
    DspTaskBuilder();
    void AddMemory(uint64_t address, uint64_t length);
    kxrt4::Result<void> AddBufferMemory(uint64_t address, uint64_t length);
    // The command's node: its entry in the detail table.
    void AddNode(const Command& command);
    kxrt4::Result<std::unique_ptr<DspTask>> Finish();

    size_t memory_count() const { return memories_.size(); }

private:
    kxrt4_fb::TableBuilder basic_;
    kxrt4_fb::TableBuilder detail_;
    std::vector<kxrt4_fb::Ref<kxfw_fb::dsp::RelocatableMemoryDesc>> memories_;
    std::vector<kxrt4_fb::Ref<kxfw_fb::dsp::TaskStandalone>> tasks_;
    std::vector<nmu_mem_pool::NmuPoolAllocation> owned_;
    std::unordered_map<uint64_t, uint32_t> vaddr_hash_;
};

// What one command adds to the pipeline's DSP task.
kxrt4::Result<void> AddToDspTask(const Command& command, DspTaskBuilder& builder);
kxrt4::Result<std::unique_ptr<DspTask>> PrepareDspTask(const std::vector<Arc<Command>>& commands);

}  // namespace kxrt4_cmd
