// What container parsing hands to model conversion: views into the model
// image (which outlives them) and the per-core SPU code block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "elf_reader.h"
#include "elf_sections.h"
#include "loader_error.h"
#include "unified_buffer.h"

namespace kxrt4_loader::kxm4 {

inline constexpr uint16_t kMachineRiscV = 243;
inline constexpr uint16_t kMachineXtensa = 94;

// A section found by name.
struct SectionRecord {
    std::span<const uint8_t> bytes;
    uint64_t address = 0;    // sh_addr
    uint64_t alignment = 0;  // sh_addralign
};

// One embedded device-code object (VPU, SPU or DSP). Objects of another
// machine than RISC-V 64-bit or Xtensa 32-bit keep their parsed ELF but no
// code bytes and no identity.
struct DeviceElf {
    SectionRecord section;
    std::span<const uint8_t> code;  // empty for other machines
    kxrt4_model::ElfObject elf;
    std::optional<kxrt4_model::ElfIdentity> id;
};

struct VerifiedKxmInfo {
    std::span<const uint8_t> bytes;
    size_t root = 0;
};

struct ParsedKxm {
    VerifiedKxmInfo kxm_info;
    std::span<const uint8_t> binary_info;
    std::span<const uint8_t> string_info;
    // The ACU object with its ".rodata" (the model's constant data) and
    // ".text", and the SPU and DSP objects, for the symbol lookups.
    kxrt4_model::ModelElfSections sections;
    std::optional<DeviceElf> vpu;
    std::optional<DeviceElf> spu;
    std::optional<DeviceElf> dsp;
    kxrt4_mem::SharedUnifiedBuffer spu_code;
    uint64_t total_length = 0;
    std::optional<std::array<uint8_t, 32>> build_id;
};

// Lower-case hexadecimal digits, high nibble first.
std::string HexText(std::span<const uint8_t> bytes);

}  // namespace kxrt4_loader::kxm4
