#include "dsp_node_info.h"

#include <cstring>

#include "device_descriptor.h"

namespace kxrt4_model {

uint64_t DspElementTypeCode(const Type* element) {
    if (element && element->kind == Type::Kind::Simple && PassesThrough(element->simple_tag))
        return element->simple_tag;
    return 0xFFFFFFFF;
}

std::span<const uint8_t> DspNodeInfo::ImageCopy(uint64_t copy_index) const {
    // The copies must lie inside the image: c x stride + L <= stride.
    if (copy_stride == 0 || copy_index > (copy_stride - image_length) / copy_stride)
        Fatal("DSP image copy index " + std::to_string(copy_index) + " is past the image");
    return {image.data() + copy_index * copy_stride, image_length};
}

}  // namespace kxrt4_model

namespace kxrt4_graph::dsp {

using namespace kxrt4_model;

std::unique_ptr<DspNodeInfo> load_kernel(const ElfIdentity& identity, const uint8_t* elf, uint64_t elf_length,
                                         std::vector<DspKernel> kernels) {
    auto info = std::make_unique<DspNodeInfo>();
    for (const DspKernel& k : kernels)
        for (const auto& v : k.variables)
            if (PositionOf(info->variables, v.get()) == info->variables.size()) info->variables.push_back(v);

    for (const DspKernel& k : kernels) {
        std::vector<uint32_t> indexes;
        for (const auto& v : k.variables) {
            const size_t position = PositionOf(info->variables, v.get());
            if (position > UINT32_MAX) Fatal("DSP variable position does not fit 32 bits");
            indexes.push_back(static_cast<uint32_t>(position));
        }
        info->kernel_variable_indexes.push_back(std::move(indexes));
    }

    info->variable_descriptors.assign(info->variables.size() * kDspDescriptorSize, 0);
    for (size_t i = 0; i < info->variables.size(); ++i) {
        const Variable& v = *info->variables[i];
        if (!v.memspace) Fatal("DSP kernel variable " + v.name + " has no memspace");
        const Type& t = v.GetType();
        if (!t.IsTensor()) Fatal("DSP kernel variable " + v.name + " is not a tensor");
        const auto& dims = t.tensor.dims;
        const auto& strides = t.tensor.strides;
        if (dims.size() > 10 || strides.size() > 10) Fatal("DSP kernel variable " + v.name + " has more than 10 dims");
        const size_t base = i * kDspDescriptorSize;
        auto& d = info->variable_descriptors;
        PutLe(d, base + 0, static_cast<uint64_t>(v.memspace->location) - 1, 8);
        PutLe(d, base + 16, DspElementTypeCode(t.tensor.element_type), 8);
        PutLe(d, base + 24, dims.size(), 8);
        for (size_t j = 0; j < dims.size(); ++j) PutLe(d, base + 32 + 8 * j, static_cast<uint64_t>(dims[j]), 8);
        for (size_t j = 0; j < strides.size(); ++j)
            PutLe(d, base + 112 + 8 * j, static_cast<uint64_t>(strides[j]), 8);
    }

    const uint64_t rounded = (elf_length + kDspImageGranule - 1) / kDspImageGranule * kDspImageGranule;
    if (rounded == 0) Fatal("Len cannot be empty");
    auto image = kxrt4_mem::UnifiedBuffer::new_block(rounded, "dsp_task", 0);
    if (!image) return nullptr;
    info->image = image.take();
    std::memcpy(info->image.data(), elf, elf_length);
    NmuCacheClean(reinterpret_cast<uint64_t>(info->image.data()), rounded);
    info->kernels = std::move(kernels);
    info->elf_identity = identity;
    info->image_length = elf_length;
    info->copy_stride = rounded;
    return info;
}

}  // namespace kxrt4_graph::dsp
