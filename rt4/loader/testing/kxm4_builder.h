// Writes kxm4 model files for tests: the model information (with its string
// and binary data), the embedded ACU, VPU, SPU and DSP objects, the outer ELF
// with its sections, the build-id record and the section checksum notes; and
// mutators that damage a written file for negative tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "elf_writer.h"
#include "kxrt4_fb/testing/model_info_builder.h"

namespace kxrt4_loader::testing {

using kxrt4_model::testing::ElfWriter;

// An ELF note section of CRC-32C values, one record per named section.
std::vector<uint8_t> CrcNote(const std::vector<std::pair<std::string, uint32_t>>& entries);
// Adds ".note.korvane.section.crc" over the named sections of the writer.
void AddCrcNote(ElfWriter& elf, const std::vector<std::string>& sections);

// The 48-byte build-id record with its CRC-32.
std::vector<uint8_t> BuildIdRecord(const std::array<uint8_t, 32>& id);

class Kxm4Builder {
public:
    Kxm4Builder();

    kxrt4_fb::testkit::ModelInfoBuilder& info() { return info_; }

    ElfWriter acu;                  // ".korvane.acu_elf"
    std::optional<ElfWriter> vpu;   // ".korvane.vpu_elf"
    std::optional<ElfWriter> spu;   // ".korvane.spu_elf"
    std::optional<ElfWriter> dsp;   // ".korvane.dsp_elf"
    std::optional<std::vector<uint8_t>> checksum;  // ".korvane.kxm_checksum"
    // Outer sections listed in the outer CRC note; none: no note.
    std::vector<std::string> crc_sections;
    // Bytes of an extra outer section (a large weight block, for instance).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> extra_sections;

    // The whole file, or an empty vector when the model information cannot be built.
    std::vector<uint8_t> Build();

private:
    kxrt4_fb::testkit::ModelInfoBuilder info_;
};

// ---- a sample model ----

struct SampleOptions {
    bool with_vpu = false;      // a VPU object to relocate (machine other than RISC-V)
    uint16_t vpu_machine = 183;
    bool vpu_relocations = true;
    // The ACU relocation: at .text + 0x20, type 9, naming the VPU's "vpu_entry".
    uint64_t acu_relocation_offset = 0x1020;
    uint32_t acu_relocation_type = 9;
    int64_t acu_relocation_addend = 0;
    std::string acu_relocation_symbol = "vpu_entry";
    // The VPU relocation: at .text + 0x10, type 2, naming its own "vpu_data".
    uint32_t vpu_relocation_type = 2;
    bool with_spu = false;      // an SPU object and an SPU kernel
    // Registers of the NMU call also address the input and output, the SPU
    // kernel's variables; without them the SPU information cannot be built.
    bool spu_variables_addressed = false;
    bool with_dsp = false;      // a DSP object and a DSP node
    bool with_crc_note = true;
    bool crc_lists_acu_elf = true;  // the outer note names ".korvane.acu_elf"
    uint64_t weight_bytes = 64;  // the ACU ".rodata"
    int32_t march = 'M' | '3' << 8 | 'E' << 16;
};

// A model of one graph "main" with an NMU node and a CPU node (and a DSP
// node when asked): input, output, a constant weight and a temporary.
std::vector<uint8_t> SampleModel(const SampleOptions& options = {});

// The sample's build id: bytes 0x00 to 0x1f.
std::array<uint8_t, 32> SampleBuildId();

// ---- mutators ----

struct SectionPlace {
    uint64_t offset = 0;  // of the bytes in the file
    uint64_t size = 0;
    uint64_t header = 0;  // of the section header
};
// The named section of the outer file (empty when absent).
std::optional<SectionPlace> FindSection(const std::vector<uint8_t>& file, const std::string& name);
// The named section of the object that the outer section holds.
std::optional<SectionPlace> FindInnerSection(const std::vector<uint8_t>& file, const std::string& outer,
                                             const std::string& inner);
// Renames the section so that no lookup finds it.
std::vector<uint8_t> DropSection(std::vector<uint8_t> file, const std::string& name);
// The same for a section of the object that an outer section holds.
std::vector<uint8_t> DropInnerSection(std::vector<uint8_t> file, const std::string& outer, const std::string& inner);
std::vector<uint8_t> FlipByte(std::vector<uint8_t> file, uint64_t offset);
// Sets the section's size field (64-bit files).
std::vector<uint8_t> SetSectionSize(std::vector<uint8_t> file, const std::string& name, uint64_t size);
std::vector<uint8_t> SetSectionOffset(std::vector<uint8_t> file, const std::string& name, uint64_t offset);
// Overwrites bytes at an offset of the named section.
std::vector<uint8_t> PatchSection(std::vector<uint8_t> file, const std::string& name, uint64_t at,
                                  std::span<const uint8_t> bytes);

}  // namespace kxrt4_loader::testing
