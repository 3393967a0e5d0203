// What a DSP node's task needs at run time: the variables of all its
// kernels, per-kernel positions in that table, one 192-byte descriptor per
// variable in the DSP side's layout, and a copy of the DSP code image in NMU
// memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "elf_sections.h"
#include "model_support.h"
#include "spu_task_info.h"
#include "unified_buffer.h"
#include "variable.h"

namespace kxrt4_model {

struct DspKernel {
    std::vector<Arc<Variable>> inputs;
    std::vector<Arc<Variable>> outputs;
    std::vector<Arc<Variable>> variables;  // the kernel's full list, repeats possible
    std::string name;
    uint64_t entry_address = 0;  // the kernel's symbol in the DSP ELF
    std::vector<CommSync> pre_sync;
    std::vector<CommSync> post_sync;
};

inline constexpr uint64_t kDspDescriptorSize = 192;
inline constexpr uint64_t kDspImageGranule = 4096;

class DspNodeInfo {
public:
    DspNodeInfo() = default;
    DspNodeInfo(const DspNodeInfo&) = delete;
    DspNodeInfo& operator=(const DspNodeInfo&) = delete;
    ~DspNodeInfo() = default;

    // Copy c of the image: {image + c x stride, L}; stops the process past the image.
    std::span<const uint8_t> ImageCopy(uint64_t copy_index) const;

    std::vector<DspKernel> kernels;
    std::vector<Arc<Variable>> variables;
    std::vector<uint8_t> variable_descriptors;
    std::vector<std::vector<uint32_t>> kernel_variable_indexes;
    kxrt4_mem::UnifiedBuffer image;  // guarded, label "dsp_task"
    ElfIdentity elf_identity{};
    uint64_t image_length = 0;
    uint64_t copy_stride = 0;
};

// The element type code of a DSP descriptor: the tag of the twelve plain
// scalar types, 0xFFFFFFFF for anything else.
uint64_t DspElementTypeCode(const Type* element);

}  // namespace kxrt4_model

namespace kxrt4_graph::dsp {

// Prepares a DSP node's task information from its kernels and the model's DSP
// code. Malformed kernels stop the process (the loader checks them first);
// NMU memory that cannot be had gives null.
std::unique_ptr<kxrt4_model::DspNodeInfo> load_kernel(const kxrt4_model::ElfIdentity& identity, const uint8_t* elf,
                                                      uint64_t elf_length, std::vector<kxrt4_model::DspKernel> kernels);

}  // namespace kxrt4_graph::dsp
