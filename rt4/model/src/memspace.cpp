#include "memspace.h"

#include <cstdlib>

namespace kxrt4_model {
namespace {
constexpr const char* kBufferTarget = "kxrt4_graph::buffer";
}

std::string MemspaceCategory::Text() const {
    switch (kind) {
        case Kind::ModelInput: {
            static const char* const kinds[] = {"Ddr", "PyramidY", "PyramidUv"};
            return "ModelInput" + std::to_string(index) + " (" + kinds[static_cast<int>(input_kind) % 3] + ")";
        }
        case Kind::ModelOutput: return "ModelOutput" + std::to_string(index);
        case Kind::Heap: return "Heap";
        case Kind::Intermediate: return "Intermediate";
        case Kind::Param: return "Param";
        case Kind::Inst: return "Inst";
        case Kind::Context: return "Context";
        case Kind::HardwarePerf: return "HardwarePerf";
        case Kind::Internal: return "Internal";
    }
    return "Unknown";
}

Buffer::~Buffer() {
    if (nmu_map_info_added) MapInfoRemove(address, size);
}

Arc<Memspace> Memspace::MakeRegular(std::string name, Regular contents, MemspaceCategory category,
                                    uint64_t alignment, MemspaceLocation location) {
    Arc<Memspace> m = Arc<Memspace>::Make();
    m->name = std::move(name);
    m->regular = contents;
    m->category = category;
    m->unique_id = NextObjectId();
    m->alignment = alignment;
    m->location = location;
    return m;
}

Arc<Memspace> Memspace::MakeConstant(std::string name, uint64_t address, uint64_t size,
                                     MemspaceCategory category, uint64_t alignment, MemspaceLocation location) {
    Arc<Memspace> m = MakeRegular(std::move(name), Regular{false, size, MemspaceUsage::Constant}, category,
                                  alignment, location);
    m->constant_buffer = std::make_unique<Buffer>(address, size, Weak<Memspace>(m));
    return m;
}

Arc<Memspace> Memspace::MakeHardwarePerf(uint32_t core_index) {
    MemspaceCategory category;
    category.kind = MemspaceCategory::Kind::HardwarePerf;
    return MakeRegular("hardware_perf_core_" + std::to_string(core_index),
                       Regular{true, 16, MemspaceUsage::Temporary}, category, 16, MemspaceLocation::Ddr);
}

void Memspace::SetLogicalDevices(std::vector<Arc<LogicalDevice>> devices) {
    if (!logical_devices.Set(std::move(devices))) Fatal("List of logical devices of this memspace already set");
}

const std::vector<Arc<LogicalDevice>>& Memspace::LogicalDevices() const {
    const auto* list = logical_devices.Get();
    if (list == nullptr) Fatal("List of logical devices of this memspace not inited yet");
    return *list;
}

std::optional<Error> CheckPointPair(const CheckPoint& begin, const CheckPoint& end) {
    constexpr const char* target = "kxrt4_graph::check_point";
    if (!SameMemspace(begin.memspace.get(), end.memspace.get()))
        return MakeError(kBadData, target, "The memspace of checkpoint must be as same as other checkpoint");
    if (begin.magic == end.magic)
        return MakeError(kBadData, target, "The magic num of checkpoint can not be as same as other checkpoint");
    const uint64_t distance = begin.offset > end.offset ? begin.offset - end.offset : end.offset - begin.offset;
    if (distance < 8)
        return MakeError(kBadData, target, "The addr of checkpoint must be different with other checkpoint");
    return std::nullopt;
}

CommObjectTypeResult ToCommObjectType(uint8_t model_value) {
    if (model_value <= 3) return {static_cast<CommObjectType>(model_value), {}};
    return {std::nullopt,
            MakeError(kBadData, "kxrt4_graph::common_info",
                      "Unsupported CommObjectType in com task conversion excepted for Dsp/Nmu/Cpu/Gpu")};
}

BufferResult CreateBuffer(const Arc<Memspace>& memspace, uint64_t address, std::optional<uint64_t> size) {
    // Each refusal records its own line, as MakeError does for its callers.
    auto fail = [](std::string message, const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
        return BufferResult{nullptr, MakeError(kInvalidArgument, kBufferTarget, std::move(message), file, line)};
    };
    if (address == 0) return fail("Null pointer address not allowed");
    if (address % BusWordSize() != 0) return fail("Buffer address is not aligned to bus word");
    if (!size) {
        if (memspace->HasDynamicSize()) return fail("Memspace has no fixed size. Size required to create buffer");
        size = memspace->Size();
    }
    const uint64_t alignment = memspace->alignment;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) Fatal("memspace alignment is not a power of two");
    const bool size_fits = *size != 0 && (memspace->HasDynamicSize() ? *size >= memspace->Size()
                                                                      : *size == memspace->Size());
    if (!size_fits || address % alignment != 0)
        return fail("Buffer ptr=" + Hex(address) + ", size=" + std::to_string(*size) +
                    " does not satisfy the requirement of memspace");
    return BufferResult{std::make_unique<Buffer>(address, *size, Weak<Memspace>(memspace)), {}};
}

}  // namespace kxrt4_model
