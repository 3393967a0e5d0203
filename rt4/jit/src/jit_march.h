// The march values that the resize program generator and its instruction
// builders read: one view per march family, so that a caller (and a test) can
// name the family, and the view of the process's march.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "march.hpp"

namespace kxrt4_jit {

struct JitMarch {
    kxrt4::TargetFamily family;
    int64_t alignment;        // elements: 32 or 64
    uint64_t sram_size;       // bytes
    uint32_t register_count;  // 48 or 32
    bool flag_bracket;        // flag words around the load and store groups
    uint32_t layout_operand;  // layout operand for several channel blocks
    bool single_channel_variant_b;
    uint32_t layout_unit;         // the layout word and its wait
    uint32_t layout_shared_unit;  // the shared words of the layout group
    uint32_t resize_unit;         // the resize-specific words and the resize wait
    uint32_t resize_shared_unit;  // the shared words of the resize group
    std::span<const uint64_t> load_reset;
    std::span<const uint64_t> layout_reset;
    std::span<const uint64_t> resize_reset;
    std::span<const uint64_t> store_reset;

    static JitMarch ForFamily(kxrt4::TargetFamily family);
    // None until an instance fixes the process's march.
    static std::optional<JitMarch> Current();

    int64_t sram_blocks() const { return static_cast<int64_t>(sram_size / 128); }
};

}  // namespace kxrt4_jit
