// Constant per-family parameters of the neural processor, and the process-wide
// slots that hold the parameter sets and task target of the process's march.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "march.hpp"

namespace kxrt4 {

class MarchHwParams {
public:
    // The process's set; a panic before the process's march is fixed.
    static const MarchHwParams& Get();
    static const MarchHwParams& ForFamily(TargetFamily family);

    TargetFamily Family() const { return family_; }
    // Canonical march code of the family.
    NmuMarch Code() const;
    uint32_t RegisterCount() const;
    uint64_t SramSize() const;
    uint32_t BusWordSize() const;
    uint32_t InstSize() const;
    std::optional<uint32_t> VpuAddrAlign() const;
    uint32_t ResizeValueA() const;
    uint32_t ResizeValueB() const;
    std::optional<uint32_t> L2dmaAddr() const;
    std::optional<uint32_t> CoreBaseAddr(uint32_t core_index) const;

    constexpr explicit MarchHwParams(TargetFamily family) : family_(family) {}

private:
    TargetFamily family_;
};

class MarchInstGenParams {
public:
    static const MarchInstGenParams& Get();
    static const MarchInstGenParams& ForFamily(TargetFamily family);

    // The seven small numbers of the instruction generators, by position.
    uint32_t load_store_mode;         // 1: pyramid_load, normal_store and common routines
    uint32_t trans_layout_unit;       // 2: trans_layout
    uint32_t trans_layout_mode;       // 3: trans_layout
    uint32_t common_queue;            // 4: a common routine
    uint32_t trans_layout_queue;      // 5: trans_layout and its routines
    uint32_t common_sync_id;          // 6: common routines
    uint32_t aae_resize_sync_id;      // 7: aae_resize and its routines
    // First instructions each generator emits, verbatim.
    std::span<const uint64_t> PyramidLoadPrologue;
    std::span<const uint64_t> TransLayoutPrologue;
    std::span<const uint64_t> AaeResizePrologue;
    std::span<const uint64_t> NormalStorePrologue;
};

// The task-generation target of a family. The task code adds its operations.
struct NmuTaskTarget {
    TargetFamily family;
    const char* name;
    static const NmuTaskTarget& ForFamily(TargetFamily family);
    // The process's target; a panic before the process's march is fixed.
    static const NmuTaskTarget& Get();
};

// Fills, each only if still empty, the instruction-generation, hardware and
// task-target slots from the march's family, in that order.
void fill_march_slots(NmuMarch march);
// Whether the slots have been filled (the process's march is fixed).
bool march_slots_filled();

}  // namespace kxrt4
