// The SPU information of a standalone task: where the SPU firmware finds its
// code, its variables and their descriptors, by memory index of the task.
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <span>

#include "log.hpp"
#include "nmu_task_builder.h"
#include "task_blob.h"

namespace kxrt4_cmd {
namespace {

constexpr const char* kSpuTarget = "kxrt4_cmd::spu_task";
// Memory index of a place that no memory entry backs.
constexpr uint32_t kNoMemory = 0xFFFFFFFFu;
// Set in the first word of the required features once a task is to carry SPU information.
constexpr uint64_t kSpuFeatureBit = uint64_t{1} << 16;

// Keys an object by its own address, not by the data it describes. Buffers and dynamic shape
// records can therefore share one map, as long as the objects stay where they are.
uint64_t Identity(const void* object) { return reinterpret_cast<uint64_t>(object); }

// Null means that the command has no values for this core, which MapBoundBuffers takes as nothing
// to map.
const CoreTaskValues* GroupOf(const Command& command, uint32_t core) {
    for (const auto& g : command.core_task_values)
        if (g.core_id == core) return &g;
    return nullptr;
}

// Null for a variable that is no tensor or has no dynamic shape. The pointer doubles as a map key:
// MapDynamicInfo registers it and BuildVariableRefs looks it up, so both must get the same address
// for the same variable.
const kxrt4_model::DynamicInfo* DynamicInfoOf(const Variable& v) {
    const auto& type = v.GetType();
    return type.IsTensor() && type.tensor.dynamic_info ? &*type.tensor.dynamic_info : nullptr;
}

kxfw_fb::MemValueReloc Reloc(uint32_t index, uint64_t offset) {
    return kxfw_fb::MemValueReloc().set_idx(index).set_offset(static_cast<int64_t>(offset));
}

// The kernel's argument bytes as 32-bit words, the last one zero-padded.
std::vector<uint32_t> ArgumentWords(const std::vector<uint8_t>& bytes) {
    // Rounds up to whole words: 5 bytes give (5 + 3) / 4 = 2 words, the second holding one byte
    // and three zeros, and no bytes give no words.
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

}  // namespace

// Copies the bytes into a pool block, registers the block as a memory of the task and returns its
// index. The memory entry holds only a raw address, so the block itself moves into `owned_`, which
// keeps it alive.
kxrt4::Result<uint32_t> NmuTaskBuilder::AddOwnedCopy(const std::vector<uint8_t>& bytes) {
    auto block = CopyToTaskMemory(bytes, "SPU", kSpuTarget);
    if (!block) return block.take_error();
    // Asked for before the memory is added, so that it names the entry about to be made.
    auto index = NextMemoryIndex();
    if (!index) return index.take_error();
    AddRelocatableMemory(reinterpret_cast<uint64_t>(block.value().data()), bytes.size());
    owned_.push_back(block.take());
    return index.value();
}

// Where one SPU variable lives: a DDR variable in a memory of the task at
// an offset, an L1M or L2M variable at a fixed place of the core.
struct NmuTaskBuilder::SpuVariablePlace {
    kxrt4_model::MemspaceLocation location;
    // Stays kNoMemory for a variable outside DDR.
    uint32_t index;
    uint64_t value;
};

// Returns an empty reference, not an error, when the core has no SPU work or its memories cannot
// be mapped; the task is then built without SPU information. Errors come only from placing the
// variables and from writing the tables.
kxrt4::Result<kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>> NmuTaskBuilder::BuildSpuInfo(const Command& command) {
    const Node& node = *command.node;
    const kxrt4_model::SpuTaskInfo* spu = nullptr;
    for (const auto& info : node.spu_task_infos)
        if (info.logical_core_id == core_index_) spu = &info;
    if (!spu) return kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>();

    // Both maps must be filled before PlaceSpuVariables and BuildVariableRefs look things up in
    // them.
    if (!MapBoundBuffers(command) || !MapDynamicInfo(command)) {
        KXRT4_LOG_WARN(kNmuTaskTarget, "Cannot generate relocatable memory hashmap, and spu info is set to None");
        return kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>();
    }
    // Set only after the mapping succeeded, so a task that drops its SPU information does not ask
    // for the feature on that account.
    required_features_[0] |= kSpuFeatureBit;

    auto places = PlaceSpuVariables(command, *spu);
    if (!places) return places.take_error();
    return WriteSpuInfo(node, *spu, places.value());
}

// The memories of the buffers that the command's registers address on this
// core, by object identity.
bool NmuTaskBuilder::MapBoundBuffers(const Command& command) {
    const CoreTaskValues* group = GroupOf(command, core_index_);
    if (!group) return true;
    for (const auto& call : group->calls) {
        for (const TaskDemand& d : call) {
            if (d.key != DemandKey::Register || d.kind != TaskValueKind::BufferWithOffset) continue;
            // The first register that names a buffer settles its memory; later ones for the same
            // buffer are passed over.
            if (vaddr_hash_.count(Identity(d.buffer))) continue;
            // An offset beyond the end falls back to the start of the buffer. For address 0x1000
            // and size 0x100, offset 0x40 looks up 0x1040, while offset 0x200 looks up 0x1000.
            const uint64_t host = d.buffer->address + (d.second > d.buffer->size ? 0 : d.second);
            auto it = mem_hash_.find(host);
            if (it == mem_hash_.end()) {
                KXRT4_LOG_ERROR(kNmuTaskTarget,
                                "Cannot get the hashmap value with host_addr:{} to index of relo_memory_desc_vec",
                                host);
                return false;
            }
            vaddr_hash_.emplace(Identity(d.buffer), it->second);
        }
    }
    return true;
}

// The dynamic shape records of the node's variables, each registered as the
// memory of the buffer bound to its memspace.
bool NmuTaskBuilder::MapDynamicInfo(const Command& command) {
    for (const auto& v : command.node->variables) {
        const auto* dynamic = DynamicInfoOf(*v);
        // A record that already has an index is skipped, so its memory is not added twice.
        if (!dynamic || vaddr_hash_.count(Identity(dynamic))) continue;
        const Buffer* buffer = command.BoundBuffer(*dynamic->memspace);
        if (!buffer) {
            KXRT4_LOG_ERROR(kNmuTaskTarget, "Dynamic shape info cannot find corresponding memspace in binding buffers");
            return false;
        }
        // The size before the append is the index of the entry that the next line adds. With the
        // two lines swapped, the map would point one entry too far.
        vaddr_hash_.emplace(Identity(dynamic), static_cast<uint32_t>(memories_.size()));
        AddRelocatableMemory(buffer->address, buffer->size);
    }
    return true;
}

// Each variable's memory: a DDR variable lives in the buffer bound to its
// memspace (or the memspace's constant data); L1M and L2M variables are fixed
// places of the core.
kxrt4::Result<std::vector<NmuTaskBuilder::SpuVariablePlace>> NmuTaskBuilder::PlaceSpuVariables(
    const Command& command, const kxrt4_model::SpuTaskInfo& spu) const {
    std::vector<SpuVariablePlace> places;
    for (const auto& v : spu.variables) {
        // Starts as a fixed place of the core, with the variable's offset as its value; the DDR
        // branch below fills in the memory index.
        SpuVariablePlace place{v->memspace->location, kNoMemory, v->offset};
        if (place.location == kxrt4_model::MemspaceLocation::Ddr) {
            const Buffer* buffer = command.BoundBuffer(*v->memspace);
            // A bound buffer takes precedence; the constant data serves only when nothing is
            // bound.
            if (!buffer && v->memspace->IsConstant()) buffer = v->memspace->constant_buffer.get();
            // Without a buffer both lookups yield their end iterators, which leads to the error
            // branch.
            auto by_object = buffer ? vaddr_hash_.find(Identity(buffer)) : vaddr_hash_.end();
            auto by_address = buffer ? mem_hash_.find(buffer->address) : mem_hash_.end();
            // Identity goes before address because a register may point inside a buffer. If the
            // only register for a buffer at 0x1000 addresses 0x1040, `mem_hash_` was searched at
            // 0x1040 and may have no entry for 0x1000, but the buffer object is still found.
            if (by_object != vaddr_hash_.end()) {
                place.index = by_object->second;
            } else if (by_address != mem_hash_.end()) {
                place.index = by_address->second;
            } else {
                // Named by the variable and its memspace: the buffer's host
                // address tells a reader nothing.
                return kxrt4::make_logged_error(
                    kxrt4::Status::InvalidArgument, kSpuTarget,
                    buffer ? fmt::format("SPU variable `{}` at offset {} of memspace `{}` cannot get the value from "
                                         "mem_hash: no register of the node addresses {}",
                                         v->name, v->offset, v->memspace->name,
                                         buffer == v->memspace->constant_buffer.get()
                                             ? "the memspace's constant data"
                                             : "the buffer bound to the memspace")
                           : fmt::format("SPU variable `{}` of memspace `{}` cannot get the value from mem_hash: "
                                         "no buffer is bound to the memspace",
                                         v->name, v->memspace->name));
            }
        }
        // Places keep the order of `spu.variables`; BuildVariableRefs pairs the two by position.
        places.push_back(place);
    }
    return places;
}

namespace {

// Builds the table of each kernel from the inside out: argument words and sync points come first,
// because the kernel's table takes references to them.
kxrt4::Result<kxrt4_fb::Ref<kxrt4_fb::VectorTag<nmu::SpuKernelInfo>>> BuildKernels(
    kxrt4_fb::TableBuilder& fb, const kxrt4_model::SpuTaskInfo& spu) {
    std::vector<kxrt4_fb::Ref<nmu::SpuKernelInfo>> kernels;
    for (const auto& k : spu.kernels) {
        // The entry address is stored in a 32-bit index below, where a larger one would lose its
        // upper bits.
        if (k.entry_address > UINT32_MAX)
            return kxrt4::make_logged_error(kxrt4::Status::InternalError, kSpuTarget,
                                            fmt::format("SPU kernel entry {:#x} does not fit 32 bits", k.entry_address));
        // A missing sync point becomes an empty vector and a present one a vector with a single
        // entry, so the field is written in both cases.
        auto sync = [&](const std::optional<kxrt4_model::SyncPoint>& point) {
            std::vector<kxrt4_fb::Ref<nmu::SyncPoint>> points;
            if (point) {
                const auto count = nmu::NmuBufCnt::Build(
                    fb, {.idx = static_cast<uint8_t>(point->point),
                         .sync_type = point->type == kxrt4_model::SyncPointType::Notify ? kxfw_fb::SyncType::Notify
                                                                                        : kxfw_fb::SyncType::Wait});
                points.push_back(nmu::SyncPoint::Build(fb, {.buf_cnt = count}));
            }
            return fb.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::SyncPoint>>(points));
        };
        // Held in a named local because the span passed on only views it.
        const auto words = ArgumentWords(k.args);
        const auto args = fb.CreateScalarVector(std::span<const uint32_t>(words));
        const auto pre = sync(k.pre_sync_point);
        const auto post = sync(k.post_sync_point);
        kernels.push_back(nmu::SpuKernelInfo::Build(
            fb, {.sym_reloc = kxfw_fb::ElfSymbolReloc().set_idx(static_cast<uint32_t>(k.entry_address)),
                 .args = args,
                 .pre_sync_point = pre,
                 .post_sync_point = post}));
    }
    return fb.CreateTableVector(std::span<const kxrt4_fb::Ref<nmu::SpuKernelInfo>>(kernels));
}

}  // namespace

// One reference per variable, at its 64-byte descriptor: a fixed place of
// the core, or its memory and, for a dynamic shape, that of its shape and
// strides.
kxrt4_fb::Ref<kxrt4_fb::VectorTag<kxfw_fb::VariableRef>> NmuTaskBuilder::BuildVariableRefs(
    kxrt4_fb::TableBuilder& fb, const kxrt4_model::SpuTaskInfo& spu,
    const std::vector<SpuVariablePlace>& places) const {
    std::vector<kxrt4_fb::Ref<kxfw_fb::VariableRef>> refs;
    for (size_t n = 0; n < places.size(); ++n) {
        // Entry n of `places` describes variable n, and n also gives the position of its
        // descriptor.
        const SpuVariablePlace& p = places[n];
        std::vector<kxrt4_fb::Ref<kxfw_fb::VariableReloc>> items;
        // A fixed place is known now, so its value is written directly and no memory index is
        // involved.
        if (p.location == kxrt4_model::MemspaceLocation::L2m || p.location == kxrt4_model::MemspaceLocation::L1m) {
            items.push_back(kxfw_fb::VariableReloc::Build(
                fb, {.mem_kind = p.location == kxrt4_model::MemspaceLocation::L2m ? kxfw_fb::MemKind::L2m
                                                                                  : kxfw_fb::MemKind::L1m,
                     .src_offset = 8,
                     .fixed_desc = static_cast<int64_t>(p.value)}));
        } else {
            items.push_back(kxfw_fb::VariableReloc::Build(
                fb, {.mem_kind = kxfw_fb::MemKind::Ddr, .src_offset = 8, .reloc_desc = Reloc(p.index, p.value)}));
            // A dynamic shape adds two items to the one for the data: the shape at 24 and the
            // strides at 32, both in the memory that MapDynamicInfo registered. Such a DDR
            // variable ends up with three items, a static one with one.
            if (const auto* dynamic = DynamicInfoOf(*spu.variables[n])) {
                auto it = vaddr_hash_.find(Identity(dynamic));
                // MapDynamicInfo walks the node's variables, so a shape record that belongs to
                // none of them has no index here. This is logged only, and the reference keeps
                // just its data item.
                if (it == vaddr_hash_.end()) {
                    KXRT4_LOG_ERROR(kSpuTarget,
                                    "Cannot find memspace `{}` index for dynamic info with ptr of {}, shape and stride "
                                    "may be invalid",
                                    dynamic->memspace->name, Identity(dynamic));
                } else {
                    items.push_back(kxfw_fb::VariableReloc::Build(
                        fb, {.mem_kind = kxfw_fb::MemKind::Ddr,
                             .src_offset = 24,
                             .reloc_desc = Reloc(it->second, dynamic->shape_offset)}));
                    items.push_back(kxfw_fb::VariableReloc::Build(
                        fb, {.mem_kind = kxfw_fb::MemKind::Ddr,
                             .src_offset = 32,
                             .reloc_desc = Reloc(it->second, dynamic->stride_offset)}));
                }
            }
        }
        const auto item_vector = fb.CreateTableVector(std::span<const kxrt4_fb::Ref<kxfw_fb::VariableReloc>>(items));
        // Descriptors lie back to back in the raw data, so with 64 bytes each the variable at n =
        // 2 is patched at byte 128.
        refs.push_back(kxfw_fb::VariableRef::Build(
            fb, {.offset = static_cast<int64_t>(kxrt4_model::kSpuDescriptorSize * n), .reloc_item = item_vector}));
    }
    return fb.CreateTableVector(std::span<const kxrt4_fb::Ref<kxfw_fb::VariableRef>>(refs));
}

// The SPU code and the raw data become memories of the task, then the
// `SpuInfo` that points at them is built and becomes one more.
kxrt4::Result<kxrt4_fb::Ref<kxfw_fb::MemoryValueDesc>> NmuTaskBuilder::WriteSpuInfo(
    const Node& node, const kxrt4_model::SpuTaskInfo& spu, const std::vector<SpuVariablePlace>& places) {
    // The index is taken before the code is added, and `elf_mem` below refers to it.
    auto code = NextMemoryIndex();
    if (!code) return code.take_error();
    // Only the window of core 0 is registered. When the task is bound to core c, the preprocessor
    // moves the address on by c page-rounded windows.
    const auto window = spu.CoreWindow(0);
    AddRelocatableMemory(window.address, window.length);
    std::vector<uint8_t> raw = spu.variable_descriptors;
    if (raw.empty()) raw.assign(kxrt4_model::kSpuDescriptorSize, 0);  // a pool block is never empty
    auto raw_index = AddOwnedCopy(raw);
    if (!raw_index) return raw_index.take_error();

    // The SPU information is a finished buffer of its own, separate from the task's detail tables.
    // References made in `fb` mean nothing in `detail_`, so only a memory index passes from one to
    // the other.
    kxrt4_fb::TableBuilder fb(1024);
    // Carries the id of the process that prepares the task; thread and timestamp stay zero.
    const auto id = kxfw_fb::KxmElfIdentifier::Build(
        fb, {.pid = static_cast<uint32_t>(::getpid()), .tid = 0, .kxm_id = node.id, .timestamp = 0});
    auto kernels = BuildKernels(fb, spu);
    if (!kernels) return kernels.take_error();
    const auto refs = BuildVariableRefs(fb, spu, places);
    const auto vars = kxfw_fb::Variables::Build(fb, {.mem = Reloc(raw_index.value(), 0), .refs = refs});
    // The index in `elf_mem` is what the preprocessor later reads to tell which memory holds SPU
    // code.
    const auto root = nmu::SpuInfo::Build(
        fb, {.spu_id = id, .kernels = kernels.value(), .vars = vars, .elf_mem = Reloc(code.value(), 0)});
    auto bytes = fb.Finish(root);
    if (!bytes)
        return kxrt4::make_logged_error(kxrt4::Status::InternalError, kSpuTarget,
                                        "SPU info cannot be finished: " + bytes.error().message);
    // Copied only once finished, since the pool block is a snapshot and later changes to `fb`
    // would not reach it.
    auto info_index = AddOwnedCopy(bytes.value());
    if (!info_index) return info_index.take_error();
    return kxfw_fb::MemoryValueDesc::Build(detail_, {.index = info_index.value(), .offset = 0});
}

}  // namespace kxrt4_cmd
