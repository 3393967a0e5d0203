// The parsed device code of one model (ACU, SPU and DSP ELF objects) and the
// lookups of its symbols by name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "elf_reader.h"

namespace kxrt4_model {

struct LoadedSection {
    std::span<const uint8_t> bytes;
    uint64_t load_address = 0;
};

struct ModelElfSections {
    ElfObject acu;
    std::optional<ElfObject> spu;
    std::optional<ElfObject> dsp;
    LoadedSection acu_rodata;
    LoadedSection acu_text;

    // Fills the ACU .rodata and .text records from the ACU object.
    static ModelElfSections FromObjects(ElfObject acu, std::optional<ElfObject> spu, std::optional<ElfObject> dsp);
};

template <class T>
struct Lookup {
    std::optional<T> value;
    std::string error;
};

Lookup<uint64_t> AcuSymbolOffset(const ModelElfSections& sections, std::string_view name);
Lookup<std::span<const uint8_t>> AcuSymbolBytes(const ModelElfSections& sections, std::string_view name);
Lookup<uint64_t> DspSymbolAddress(const ModelElfSections& sections, std::string_view name);
Lookup<uint64_t> SpuSymbolAddress(const ModelElfSections& sections, std::string_view name);

// An identity of one loaded ELF object that the device side can recognise.
struct ElfIdentity {
    uint64_t id;
    uint64_t timestamp;  // seconds since the Unix epoch
    int32_t pid;
};
static_assert(sizeof(ElfIdentity) == 24);
ElfIdentity NewElfIdentity();

}  // namespace kxrt4_model
