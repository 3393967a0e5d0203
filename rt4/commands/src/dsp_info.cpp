// The DSP information blob of a DSP node: which kernels of the node's code
// to run with which arguments and messages, and where its code, argument
// area and variables lie, by memory index of the DSP task.
#include <span>

#include "dsp_node_info.h"
#include "dsp_task.h"
#include "panic.hpp"

namespace kxrt4_cmd::dsp_task {
namespace {

namespace dsp = kxfw_fb::dsp;

kxfw_fb::MemValueReloc Reloc(uint32_t index, uint64_t offset) {
    return kxfw_fb::MemValueReloc().set_idx(index).set_offset(static_cast<int64_t>(offset));
}

}  // namespace

std::vector<uint8_t> build_dsp_info(const kxrt4_model::DspNodeInfo& info, uint32_t elf_index, uint32_t argument_index,
                                    const std::vector<DspRelocation>& relocations, uint64_t runtime_id,
                                    uint32_t runtime_pid, uint64_t graph_id) {
    kxrt4_fb::TableBuilder fb(1024);
    const auto id = kxfw_fb::KxmElfIdentifier::Build(fb, {.pid = static_cast<uint32_t>(info.elf_identity.pid),
                                                          .tid = 0,
                                                          .kxm_id = info.elf_identity.id,
                                                          .timestamp = info.elf_identity.timestamp});
    auto messages = [&](const std::vector<kxrt4_model::CommSync>& syncs) {
        std::vector<kxrt4_fb::Ref<kxfw_fb::CommMsg>> made;
        for (const auto& s : syncs) {
            const auto message = kxfw_fb::MessageInfo::Build(
                fb, {.idx = static_cast<uint32_t>(s.message),
                     .pid = runtime_pid,
                     .kxm_id = runtime_id,
                     .graph_id = graph_id,
                     .sync_type = s.notify ? kxfw_fb::SyncType::Notify : kxfw_fb::SyncType::Wait,
                     .object = static_cast<kxfw_fb::SyncObject>(s.object)});
            made.push_back(kxfw_fb::CommMsg::Build(fb, {.msg_info = message}));
        }
        return fb.CreateTableVector(std::span<const kxrt4_fb::Ref<kxfw_fb::CommMsg>>(made));
    };
    std::vector<kxrt4_fb::Ref<dsp::DspKernelInfo>> kernels;
    for (size_t k = 0; k < info.kernels.size(); ++k) {
        const auto& kernel = info.kernels[k];
        if (kernel.entry_address > UINT32_MAX) kxrt4::panic("DSP kernel symbol does not fit 32 bits");
        const std::vector<uint32_t> none;
        const auto& words = k < info.kernel_variable_indexes.size() ? info.kernel_variable_indexes[k] : none;
        const auto args = fb.CreateScalarVector(std::span<const uint32_t>(words));
        const auto pre = messages(kernel.pre_sync);
        const auto post = messages(kernel.post_sync);
        kernels.push_back(dsp::DspKernelInfo::Build(
            fb, {.sym_reloc = kxfw_fb::ElfSymbolReloc().set_idx(static_cast<uint32_t>(kernel.entry_address)),
                 .args = args,
                 .pre_sync_point = pre,
                 .post_sync_point = post}));
    }
    const auto kernel_vector = fb.CreateTableVector(std::span<const kxrt4_fb::Ref<dsp::DspKernelInfo>>(kernels));
    std::vector<kxrt4_fb::Ref<kxfw_fb::VariableRef>> refs;
    for (size_t i = 0; i < info.variables.size(); ++i) {
        const auto& v = *info.variables[i];
        if (i >= relocations.size()) kxrt4::panic("mem_reloc is required  for DDR");
        const auto& memspace = *v.memspace;
        kxfw_fb::VariableReloc::Args reloc{.src_offset = 8};
        switch (memspace.location) {
            case kxrt4_model::MemspaceLocation::Ddr:
                reloc.mem_kind = kxfw_fb::MemKind::Ddr;
                reloc.reloc_desc = Reloc(static_cast<uint32_t>(relocations[i].index), relocations[i].offset);
                break;
            case kxrt4_model::MemspaceLocation::L1m:
                reloc.mem_kind = kxfw_fb::MemKind::L1m;
                reloc.fixed_desc = static_cast<int64_t>(v.offset);
                break;
            default:
                reloc.mem_kind = kxfw_fb::MemKind::L2m;
                reloc.fixed_desc = static_cast<int64_t>(v.offset);
                break;
        }
        if (memspace.IsConstant() || !memspace.HasDynamicSize()) reloc.reloc_size = memspace.Size();
        const kxrt4_fb::Ref<kxfw_fb::VariableReloc> one[] = {kxfw_fb::VariableReloc::Build(fb, reloc)};
        const auto items = fb.CreateTableVector(std::span<const kxrt4_fb::Ref<kxfw_fb::VariableReloc>>(one));
        kxfw_fb::VariableRef::Args ref{.offset = static_cast<int64_t>(kxrt4_model::kDspDescriptorSize * i),
                                       .reloc_item = items};
        ref.data_size = v.MaximumSize();
        refs.push_back(kxfw_fb::VariableRef::Build(fb, ref));
    }
    const auto ref_vector = fb.CreateTableVector(std::span<const kxrt4_fb::Ref<kxfw_fb::VariableRef>>(refs));
    const auto vars = kxfw_fb::Variables::Build(fb, {.mem = Reloc(argument_index, 0), .refs = ref_vector});
    auto bytes = fb.Finish(
        dsp::DspInfo::Build(fb, {.dsp_id = id, .kernels = kernel_vector, .vars = vars, .elf_mem = Reloc(elf_index, 0)}));
    if (!bytes) kxrt4::panic("DSP info cannot be finished: " + bytes.error().message);
    return std::move(bytes).value();
}

}  // namespace kxrt4_cmd::dsp_task
