/*
 * Turns a core's SPU kernels into the flat tables of an SpuTaskInfo. Make first gathers the
 * distinct variables and memspaces, then expresses each kernel's variable list as positions in
 * that gathered list, and finally encodes one descriptor per variable. CoreWindow later cuts the
 * shared code memory into per-core slices, using the rounded size computed by MakeSpuCodeMemory.
 */
#include "spu_task_info.h"

#include "device_descriptor.h"

namespace kxrt4_model {
namespace {

constexpr const char* kSpuTarget = "kxrt4_graph::spu";
constexpr uint64_t kSpuCodeGranule = 4096;

uint32_t SpuLocationCode(MemspaceLocation location) {
    switch (location) {
        case MemspaceLocation::Ddr: return 2;
        case MemspaceLocation::L1m: return 0;
        case MemspaceLocation::L2m: return 1;
    }
    return 2;
}

}  // namespace

SyncPointTypeResult ToSyncPointType(uint32_t model_value) {
    if (model_value == 1) return {SyncPointType::Wait, {}};
    if (model_value == 2) return {SyncPointType::Notify, {}};
    return {std::nullopt, MakeError(kBadData, kSpuTarget,
                                    "Unsupported SyncPointType in com task conversion, expected Wait/Notify")};
}

SpuCodeMemory MakeSpuCodeMemory(uint64_t address, uint64_t block_size, uint64_t code_size) {
    // Integer division rounds up to a whole granule: 4097 bytes become 8192, 4096 stay 4096 and 0
    // stays 0.
    return SpuCodeMemory{address, block_size, code_size,
                         (code_size + kSpuCodeGranule - 1) / kSpuCodeGranule * kSpuCodeGranule};
}

uint64_t SpuElementTypeCode(const Type* element) {
    // A null element or a non-simple type falls through to the 0xFEFFFFFF code instead of failing.
    if (element && element->kind == Type::Kind::Simple && PassesThrough(element->simple_tag))
        return element->simple_tag;
    return 0xFEFFFFFF;
}

SpuTaskInfo::Made SpuTaskInfo::Make(uint32_t logical_core_id, std::vector<SpuKernel> kernels, SpuCodeMemory code) {
    SpuTaskInfo info;
    info.logical_core_id = logical_core_id;
    auto position = [&info](const Variable* v) { return PositionOf(info.variables, v); };
    // The first pass must finish before indexes are taken. Kernels using [a, b] and [b, c] give
    // variables a, b, c and indexes [0, 1] and [1, 2].
    for (const SpuKernel& k : kernels) {
        for (const auto& v : k.variables) {
            if (!v->memspace || !v->GetType().IsTensor())
                return {std::nullopt, MakeError(kBadData, kSpuTarget,
                                                "SPU kernel variable " + v->name +
                                                    " must be a tensor variable with a memspace")};
            // A position equal to the list size means the variable is not in the list yet.
            if (position(v.get()) != info.variables.size()) continue;
            info.variables.push_back(v);
            bool known = false;
            for (const auto& m : info.memspaces) known = known || SameMemspace(m.get(), v->memspace.get());
            if (!known) info.memspaces.push_back(v->memspace);
        }
    }
    for (const SpuKernel& k : kernels) {
        std::vector<uint32_t> indexes;
        for (const auto& v : k.variables) {
            const size_t p = position(v.get());
            if (p > UINT32_MAX) Fatal("SPU variable position does not fit 32 bits");
            indexes.push_back(static_cast<uint32_t>(p));
        }
        info.kernel_variable_indexes.push_back(std::move(indexes));
    }
    // The zero fill matters because just three fields are written below; the remaining descriptor
    // bytes stay 0. Descriptor i starts at i * 64, in the order of the variables list.
    info.variable_descriptors.assign(info.variables.size() * kSpuDescriptorSize, 0);
    for (size_t i = 0; i < info.variables.size(); ++i) {
        const Variable& v = *info.variables[i];
        const size_t base = i * kSpuDescriptorSize;
        PutLe(info.variable_descriptors, base + 0, SpuLocationCode(v.memspace->location), 4);
        PutLe(info.variable_descriptors, base + 16, SpuElementTypeCode(v.GetType().tensor.element_type), 8);
        PutLe(info.variable_descriptors, base + 40, v.GetType().tensor.dims.size(), 8);
    }
    // Moved last, since both passes above read the parameter.
    info.kernels = std::move(kernels);
    info.code = code;
    return {std::move(info), {}};
}

SpuTaskInfo::Window SpuTaskInfo::CoreWindow(uint32_t core_index) const {
    const uint64_t start = static_cast<uint64_t>(core_index) * code.rounded_size;
    // The first test keeps the subtraction from wrapping. With a 16384-byte block and 5000 bytes
    // of code (8192 rounded), core 1 starts at 8192 and fits, while core 2 starts at 16384 with
    // nothing left and stops the process.
    if (start > code.block_size || code.code_size > code.block_size - start)
        Fatal("SPU code window of core " + std::to_string(core_index) + " is beyond the SPU code memory");
    return Window{code.address + start, code.code_size};
}

}  // namespace kxrt4_model
