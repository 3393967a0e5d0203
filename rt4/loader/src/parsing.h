// Container parsing of kxm4 model files: the ELF check, sections by name, the
// model-information table, the build id, the section checksum note, device
// code relocation and placement, and the full and header loads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checksum.hpp"
#include "kxm.h"
#include "loader_error.h"
#include "parsed_kxm.h"
#include "unified_buffer.h"

namespace kxrt4_loader::parsing {

// The header path over the caller's bytes.
Result<std::unique_ptr<kxrt4_model::KxmHeader>> check_elf(std::span<const uint8_t> image);
// The full load; takes the block and frees it on failure. crcs, when given,
// holds the CRCs of the image's blocks, taken as the file was read.
Result<std::unique_ptr<kxrt4_model::Kxm>> check_elf_full(kxrt4_mem::UnifiedBuffer image,
                                                         const kxrt4::Crc32cBlocks* crcs = nullptr);

}  // namespace kxrt4_loader::parsing

namespace kxrt4_loader::kxm4::parsing {

inline constexpr const char* kNotElfMessage =
    "Expect KXM model in ELF format. Note that very old KXM file not in ELF format is no longer supported";

bool HasElfMagic(std::span<const uint8_t> bytes);

Result<kxrt4_model::ElfObject> parse_elf(std::span<const uint8_t> bytes);
Result<SectionRecord> required_section(const kxrt4_model::ElfObject& elf, std::string_view name);
std::optional<SectionRecord> optional_section(const kxrt4_model::ElfObject& elf, std::string_view name);
Result<std::optional<DeviceElf>> device_elf_section(const kxrt4_model::ElfObject& elf, std::string_view name);
Result<VerifiedKxmInfo> parse_kxm_info(const kxrt4_model::ElfObject& elf);
std::optional<std::array<uint8_t, 32>> parse_build_id(std::optional<std::span<const uint8_t>> section);
Result<void> check_section_crc(const kxrt4_model::ElfObject& elf);

// CRC-32C of byte ranges of one load, each computed once: ranges kept
// beforehand are computed apart while an enclosing range is, and joined.
// With the CRCs of the image's blocks, a range inside the image is joined
// from those instead.
class SectionCrcs {
public:
    explicit SectionCrcs(const kxrt4::Crc32cBlocks* blocks = nullptr) : blocks_(blocks) {}
    bool HasBlocks() const { return blocks_ != nullptr; }
    void Keep(std::span<const uint8_t> range);
    uint32_t Of(std::span<const uint8_t> bytes);

private:
    const kxrt4::Crc32cBlocks* blocks_;
    std::vector<std::span<const uint8_t>> kept_;
    std::map<std::pair<const uint8_t*, size_t>, uint32_t> known_;
};
Result<void> check_section_crc(const kxrt4_model::ElfObject& elf, SectionCrcs* crcs);

enum class Unit : uint8_t { Acu = 0, Vpu = 1 };

struct DeviceRelocation {
    uint32_t kind = 0;  // 0: the raw ELF type
    uint32_t r_type = 0;
    uint64_t patch_address = 0;
    uint64_t device_address = 0;
    Unit unit = Unit::Acu;
    // The relocated object's bytes: every patched word must lie inside them.
    uint64_t object_begin = 0;
    uint64_t object_end = 0;
};

// An embedded object as it lies in the model image, with its parsed ELF.
struct ObjectInImage {
    std::span<const uint8_t> bytes;
    const kxrt4_model::ElfObject* elf;
};

Result<std::vector<DeviceRelocation>> relocate_device_elf(const ObjectInImage& relocated,
                                                          const ObjectInImage& provider, Unit unit);
// Writes the code words; the image must be the writable block holding the objects.
Result<void> patch(std::span<uint8_t> image, const std::vector<DeviceRelocation>& relocations);
// One copy of the SPU code per NMU core, 4 KiB apart; none without bytes.
Result<kxrt4_mem::SharedUnifiedBuffer> place_spu_code(std::span<const uint8_t> code);

Result<std::unique_ptr<kxrt4_model::Kxm>> parse(kxrt4_mem::UnifiedBuffer image,
                                                const kxrt4::Crc32cBlocks* crcs = nullptr);
Result<std::unique_ptr<kxrt4_model::KxmHeader>> parse_header(std::span<const uint8_t> image);
Result<std::unique_ptr<kxrt4_model::KxmHeader>> parse_header_file(const std::string& file_name);
Result<bool> is_elf_file(const std::string& file_name);

// A model file opened once for its whole load: a regular file, its length
// from the open file, and whether it starts with the ELF magic. The errors
// are is_elf_file's.
class ModelFile {
public:
    static Result<ModelFile> open(const std::string& file_name);
    ModelFile(ModelFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), length_(other.length_), elf_(other.elf_) {}
    ModelFile& operator=(ModelFile&&) = delete;
    ~ModelFile();
    int fd() const { return fd_; }
    uint64_t length() const { return length_; }
    bool elf() const { return elf_; }

private:
    ModelFile(int fd, uint64_t length, bool elf) : fd_(fd), length_(length), elf_(elf) {}
    int fd_;
    uint64_t length_;
    bool elf_;
};

}  // namespace kxrt4_loader::kxm4::parsing
