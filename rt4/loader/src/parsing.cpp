/*
 * Turns a model image, an outer ELF file with further ELF objects in its sections, into a model or
 * just its header. A full load parses the outer file, compares section checksums if configured,
 * resolves and patches ACU and VPU addresses, protects the image and then gathers views into it
 * for conversion. Checksums must come before patching, and patching before protection. Objects
 * parsed in an early step are kept and handed to later ones. The header path only reads, and works
 * on an image in memory or on a mapped file.
 */
#include "parsing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include <kx_nmu.h>

#include "checksum.hpp"
#include "conversion.h"
#include "crc32_ieee.h"
#include "env_config.hpp"
#include "file_map.h"
#include "kxrt4_fb/kxm_info.h"
#include "log.hpp"
#include "march_params.hpp"
#include "nmu_memory.hpp"
#include "os.hpp"

namespace kxrt4_loader::kxm4 {

// Each byte gives two digits, so 0x3F becomes "3f" and the text is exactly twice as long as the
// input; empty input gives an empty string.
std::string HexText(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

}  // namespace kxrt4_loader::kxm4

namespace kxrt4_loader::kxm4::parsing {

using kxrt4_model::ElfObject;

namespace {

// Exclusive upper bound of a device address. It also keeps the patched words within 32 bits: the
// smallest shift used is 4, and (2^36 - 1) >> 4 is 2^32 - 1, the largest value that fits.
constexpr uint64_t kLegalDeviceLimit = uint64_t{1} << 36;
// Each core's copy of the SPU code starts at a multiple of this many bytes from the start of the
// block.
constexpr uint64_t kSpuStride = 4096;

// The default location is evaluated where Invalid is called, so the error names the failing check
// and not this helper. Used for input that breaks a rule of the format.
AnyError Invalid(std::string message, kxrt4::source_location location = kxrt4::source_location::current()) {
    return Err(Status::InvalidArgument, target::kParsing, std::move(message), location);
}
// Same as Invalid but with the InternalError status, used mostly where an address fails a range or
// alignment rule.
AnyError Internal(std::string message, kxrt4::source_location location = kxrt4::source_location::current()) {
    return Err(Status::InternalError, target::kParsing, std::move(message), location);
}

// Reads byte by byte, so p needs no alignment and the host byte order does not matter: 78 56 34 12
// gives 0x12345678. The caller must have checked that four bytes are there.
uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// Inverse of Le32: the lowest byte goes first, and p needs no alignment.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Closes the descriptor on every return path of the function that holds it. It must stay the only
// owner, since a copy would close the same number twice.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// The march's VPU address alignment; none before an instance fixed the march
// or on a march without one.
std::optional<uint32_t> VpuAlignment() {
    // The slots are tested before Get so that a load without a known march ends in an error at the
    // callers, which refuse an empty result.
    if (!kxrt4::march_slots_filled()) return std::nullopt;
    return kxrt4::MarchHwParams::Get().VpuAddrAlign();
}

// Pairs a section with its parsed object and decides whether it counts as device code. Both
// machine and word size must match: a 32-bit RISC-V object gets neither code nor an identity.
DeviceElf MakeDeviceElf(const SectionRecord& section, ElfObject elf) {
    // The parameter is moved from here, so the checks below must ask device.elf and not elf.
    DeviceElf device{section, {}, std::move(elf), std::nullopt};
    const bool riscv64 = device.elf.Machine() == kMachineRiscV && device.elf.Is64();
    const bool xtensa32 = device.elf.Machine() == kMachineXtensa && !device.elf.Is64();
    if (riscv64 || xtensa32) {
        device.code = section.bytes;
        device.id = kxrt4_model::NewElfIdentity();
    }
    return device;
}

// A device object of the image from its section, parsed unless the load
// parsed it already.
Result<std::optional<DeviceElf>> DeviceElfOnce(const ElfObject& outer, std::string_view name,
                                               std::optional<ElfObject>& kept) {
    // A missing section is no error: the result is an empty optional, and the caller decides
    // whether the object is needed.
    auto s = optional_section(outer, name);
    if (!s) return std::optional<DeviceElf>{};
    if (!kept) {
        auto parsed = parse_elf(s->bytes);
        if (!parsed) return parsed.take_error();
        kept = parsed.take();
    }
    // Moves the object out of kept, which still holds a value afterwards but a moved-from one.
    // Nothing may use kept after this call, so it has to be the last user.
    return std::optional<DeviceElf>(MakeDeviceElf(*s, std::move(*kept)));
}

// The ACU object's sections lie inside the outer section that holds the
// object, and both notes list them: their CRCs are kept while the outer one
// is computed, so that their bytes are read once.
void KeepInnerCrcs(const ElfObject& outer, SectionCrcs& crcs) {
    // Only ranges are recorded here; the sums are computed when SectionCrcs::Of meets an outer
    // section that contains them.
    const kxrt4_model::ElfSection* acu = outer.FindSection(".korvane.acu_elf");
    if (acu == nullptr) return;
    // Quietly: a broken object is refused, with its message, where the
    // checks come to it.
    auto parsed = ElfObject::Parse(acu->bytes);
    // Returning without kept ranges costs only speed, as Of then computes each range on its own.
    if (!parsed.object) return;
    for (const auto& s : parsed.object->Sections()) crcs.Keep(s.bytes);
}

// The embedded objects as parsed before the image is patched: the checksum
// check parses them, and the relocation uses them as they are.
struct UnpatchedObjects {
    // Filled by whichever step needs the object first. With the checksum check off, that is
    // Relocate or parse itself.
    std::optional<ElfObject> acu;
    std::optional<ElfObject> vpu;
};

// Parses on the first call and returns a pointer into kept. The pointer is good only as long as
// kept is neither reset nor moved from, and bytes are ignored once kept is filled.
Result<const ElfObject*> ParsedOnce(std::optional<ElfObject>& kept, std::span<const uint8_t> bytes) {
    if (!kept) {
        auto parsed = parse_elf(bytes);
        if (!parsed) return parsed.take_error();
        kept = parsed.take();
    }
    return &*kept;
}

// Checks one device object against its own checksum note. An absent object passes, and kept may be
// null when no later step wants the parsed object.
Result<void> CheckDeviceCrc(const ElfObject& outer, const char* name, std::optional<ElfObject>* kept,
                            SectionCrcs& crcs) {
    auto device = device_elf_section(outer, name);
    if (!device) return device.take_error();
    if (!device.value()) return {};
    if (auto r = check_section_crc(device.value()->elf, &crcs); !r) return r;
    // Handed over only after the check has passed, so a kept object is one whose listed sections
    // matched.
    if (kept) *kept = std::move(device.value()->elf);
    return {};
}

// The checksum check of the outer file, the ACU object, then the VPU and SPU
// objects; the DSP object is not checked.
Result<void> CheckAllCrc(const ElfObject& outer, UnpatchedObjects& objects, const kxrt4::Crc32cBlocks* blocks) {
    SectionCrcs crcs(blocks);
    // Ready block sums can answer for inner ranges without reading the bytes again, so the inner
    // sections are collected only when there are none.
    if (!crcs.HasBlocks()) KeepInnerCrcs(outer, crcs);
    // The outer file goes first: this pass computes the sums of the kept ACU sections, and the ACU
    // check below finds them already known.
    if (auto r = check_section_crc(outer, &crcs); !r) return r;
    auto acu_section = required_section(outer, ".korvane.acu_elf");
    if (!acu_section) return acu_section.take_error();
    auto acu = ParsedOnce(objects.acu, acu_section.value().bytes);
    if (!acu) return acu.take_error();
    if (auto r = check_section_crc(*acu.value(), &crcs); !r) return r;
    if (auto r = CheckDeviceCrc(outer, ".korvane.vpu_elf", &objects.vpu, crcs); !r) return r;
    return CheckDeviceCrc(outer, ".korvane.spu_elf", nullptr, crcs);
}

// Resolves and patches the ACU and VPU code while the image is writable.
Result<void> Relocate(std::span<uint8_t> image, const ElfObject& outer, UnpatchedObjects& objects) {
    // Without a VPU object there is nothing to relocate against, and the image stays as it is.
    auto vpu_section = optional_section(outer, ".korvane.vpu_elf");
    if (!vpu_section) return {};
    auto vpu = ParsedOnce(objects.vpu, vpu_section->bytes);
    if (!vpu) return vpu.take_error();
    // A 64-bit RISC-V VPU object takes no patching at all, neither in its own code nor in the ACU
    // code.
    if (vpu.value()->Machine() == kMachineRiscV && vpu.value()->Is64()) return {};
    auto acu_section = required_section(outer, ".korvane.acu_elf");
    if (!acu_section) return acu_section.take_error();
    auto acu = ParsedOnce(objects.acu, acu_section.value().bytes);
    if (!acu) return acu.take_error();
    // From here on both objects must bring dynamic relocations; one without them is refused rather
    // than loaded with unpatched addresses.
    if (acu.value()->DynamicRelocations().empty() || vpu.value()->DynamicRelocations().empty())
        return Internal("Acu or vpu elf miss dynamic reloc item");
    const ObjectInImage acu_object{acu_section.value().bytes, acu.value()};
    const ObjectInImage vpu_object{vpu_section->bytes, vpu.value()};
    // Both passes look symbols up in the VPU object: the ACU code refers to VPU code, and the VPU
    // code refers to itself.
    auto relocations = relocate_device_elf(acu_object, vpu_object, Unit::Acu);
    if (!relocations) return relocations.take_error();
    auto vpu_relocations = relocate_device_elf(vpu_object, vpu_object, Unit::Vpu);
    if (!vpu_relocations) return vpu_relocations.take_error();
    auto all = relocations.take();
    // The two lists are joined before the first write, so a symbol that cannot be resolved fails
    // the load while the image is still unchanged.
    for (auto& r : vpu_relocations.value()) all.push_back(r);
    return patch(image, all);
}

}  // namespace

// The size is tested first, so an image shorter than four bytes is simply not an ELF file.
bool HasElfMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

// Turns the reader's failure text into an InvalidArgument error. The object refers to ranges of
// bytes, which must outlive it.
Result<ElfObject> parse_elf(std::span<const uint8_t> bytes) {
    auto parsed = ElfObject::Parse(bytes);
    if (!parsed.object) return Invalid(parsed.error);
    return std::move(*parsed.object);
}

std::optional<SectionRecord> optional_section(const ElfObject& elf, std::string_view name) {
    const kxrt4_model::ElfSection* s = elf.FindSection(name);
    if (s == nullptr) return std::nullopt;
    // The reader has checked every section's bytes against the file.
    return SectionRecord{s->bytes, s->address, s->alignment};
}

// For sections the load cannot do without; the error names the missing one.
Result<SectionRecord> required_section(const ElfObject& elf, std::string_view name) {
    auto s = optional_section(elf, name);
    if (!s) return Invalid("Missing section " + std::string(name));
    return *s;
}

// The local starts empty, so this parses afresh on each call. Callers that already hold a parsed
// object go through DeviceElfOnce.
Result<std::optional<DeviceElf>> device_elf_section(const ElfObject& elf, std::string_view name) {
    std::optional<ElfObject> none;
    return DeviceElfOnce(elf, name, none);
}

// Verifies the whole table buffer before anything reads it, and returns the root position together
// with the bytes so that a reader can be built on them directly.
Result<VerifiedKxmInfo> parse_kxm_info(const ElfObject& elf) {
    auto s = optional_section(elf, ".korvane.kxm_info");
    if (!s) return Invalid("Missing .korvane.kxm_info section");
    kxrt4_fb::VerifierOptions options;  // depth 64, 1,000,000 tables, 2^31 bytes, terminators required
    auto root = kxrt4_fb::VerifyBuffer(kxrt4_fb::kxm_4fb::KxmInfo::Desc(), s->bytes, options);
    if (!root) return Invalid("Cannot parse KXM info: " + root.error().Text());
    return VerifiedKxmInfo{s->bytes, root->root_position};
}

// The section holds two leading words that must both be 1, the 32-byte id at bytes 12 to 43 and a
// CRC of bytes 0 to 43 at byte 44, which makes 48 bytes. No problem here fails the load; the worst
// result is no id.
std::optional<std::array<uint8_t, 32>> parse_build_id(std::optional<std::span<const uint8_t>> section) {
    if (!section || section->size() < 8) return std::nullopt;
    const uint8_t* p = section->data();
    // Another value in the second word means no id and is not logged. This test needs only the
    // eight bytes checked above, so it comes before the full size test.
    if (Le32(p + 4) != 1) return std::nullopt;
    if (Le32(p) != 1 || section->size() < 48) {
        KXRT4_LOG_ERROR(target::kParsing, "Invalid BuildId Section Info");
        return std::nullopt;
    }
    if (Crc32Ieee(section->subspan(0, 44)) != Le32(p + 44))
        KXRT4_LOG_ERROR(target::kParsing, "Bad magic in model information");
    std::array<uint8_t, 32> id;
    std::memcpy(id.data(), p + 12, 32);
    return id;
}

// Empty ranges are left out, as they would add nothing to a sum. Ranges must be kept before Of is
// called for the bytes around them, since a result already known is not computed again.
void SectionCrcs::Keep(std::span<const uint8_t> range) {
    if (!range.empty()) kept_.push_back(range);
}

// Tries three sources in turn: the ready block sums, a result known from before, then a
// computation that also records the sum of each kept range inside. Results are keyed by address
// and length, so the bytes must not change while this object is in use.
uint32_t SectionCrcs::Of(std::span<const uint8_t> bytes) {
    if (blocks_ && blocks_->Holds(bytes.data(), bytes.size())) return blocks_->Of(bytes.data(), bytes.size());
    const auto key = std::make_pair(bytes.data(), bytes.size());
    if (auto it = known_.find(key); it != known_.end()) return it->second;
    // The kept ranges inside these bytes, in order and not overlapping,
    // computed on their own and joined with the bytes between them.
    std::vector<std::span<const uint8_t>> inside;
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    // Kept ranges may belong to unrelated memory, and the order of such pointers is unspecified,
    // so they are compared as integers. The length test subtracts only after the start is known
    // not to lie past the end.
    const auto address = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
    for (const auto& r : kept_)
        if (address(r.data()) >= address(begin) && address(r.data()) <= address(end) &&
            r.size() <= address(end) - address(r.data()))
            inside.push_back(r);
    // Every range left lies inside the same bytes, so their pointers can be compared directly.
    std::sort(inside.begin(), inside.end(), [](auto a, auto b) { return a.data() < b.data(); });
    uint32_t crc = 0;
    const uint8_t* at = begin;
    // Extends the sum by n bytes without reading the earlier ones again: the sum of two joined
    // pieces follows from their two sums and the length of the second.
    auto append = [&crc](const uint8_t* p, size_t n) {
        crc = kxrt4::crc32c_combine(crc, kxrt4::crc32c(p, n), n);
    };
    // For 100 bytes with one kept range of 30 at offset 20, this joins the sums of 20, 30 and
    // finally 50 bytes. Each byte is read once.
    for (const auto& r : inside) {
        if (r.data() < at) continue;  // overlaps the one before
        append(at, static_cast<size_t>(r.data() - at));
        const uint32_t own = kxrt4::crc32c(r.data(), r.size());
        // Recorded under the range's own key, so a later check of that inner section is a lookup.
        known_[std::make_pair(r.data(), r.size())] = own;
        crc = kxrt4::crc32c_combine(crc, own, r.size());
        at = r.data() + r.size();
    }
    append(at, static_cast<size_t>(end - at));
    known_[key] = crc;
    return crc;
}

// Without a SectionCrcs each listed section is computed directly and nothing is remembered.
Result<void> check_section_crc(const ElfObject& elf) { return check_section_crc(elf, nullptr); }

// Reads the checksum note in full, then compares each section it lists. Sections that are not
// listed go unchecked, and an object without a note passes. The result does not depend on crcs,
// which only saves repeated work.
Result<void> check_section_crc(const ElfObject& elf, SectionCrcs* crcs) {
    auto note = optional_section(elf, ".note.korvane.section.crc");
    if (!note) return {};
    const std::span<const uint8_t> bytes = note->bytes;
    const uint64_t end = bytes.size();
    // A note too short for one 12-byte entry header counts as empty.
    if (end < 12) return {};
    struct Entry {
        std::string name;
        uint32_t crc;
    };
    // All entries are read before any sum is computed, so a malformed note is refused without
    // reading the sections.
    std::vector<Entry> entries;
    uint64_t p = 0;
    for (;;) {
        if (p + 4 > end) return Invalid(fmt::format("Invalid namesz at offset {}", p));
        const uint64_t namesz = Le32(bytes.data() + p);
        // Skips the whole 12-byte header, of which only the name size is used. The loop guarantees
        // that 12 bytes are left at this point.
        p += 12;
        if (namesz > UINT64_MAX - p) return Invalid(fmt::format("Namesz overflow at offset {}", p));
        const uint64_t name_end = p + namesz;
        if (name_end > end) return Invalid(fmt::format("Invalid namesz at offset {}, name_end is {}", p, name_end));
        // The name ends at its first zero byte or, without one, at the end of its area, so it
        // never runs into the checksum.
        auto area = bytes.subspan(p, namesz);
        size_t length = 0;
        while (length < area.size() && area[length] != 0) ++length;
        std::string utf8_error;
        if (!kxrt4_fb::ValidateUtf8(area.subspan(0, length), &utf8_error)) return Invalid(utf8_error);
        std::string name(reinterpret_cast<const char*>(area.data()), length);
        // The checksum follows the name at the next multiple of four. A first entry with name size
        // 6 has its name at 12 to 17, so name_end is 18, the checksum lies at 20 to 23 and the
        // next entry starts at 24.
        p = (name_end + 3) / 4 * 4;  // name_end <= end: no overflow
        if (p > end || end - p < 4) return Invalid(fmt::format("CRC data out of bounds at offset {}", p));
        const uint32_t crc = Le32(bytes.data() + p);
        p += 4;
        entries.push_back({std::move(name), crc});
        // Fewer than 12 bytes cannot hold another header, so the list ends here and such a tail is
        // ignored.
        if (end - p < 12) break;
    }
    for (const Entry& e : entries) {
        const kxrt4_model::ElfSection* s = elf.FindSection(e.name);
        if (s == nullptr) return Invalid("Section '" + e.name + "' not found");
        const uint32_t actual = crcs ? crcs->Of(s->bytes) : kxrt4::crc32c(s->bytes.data(), s->bytes.size());
        if (actual != e.crc)
            return Invalid(fmt::format("CRC mismatch in section '{}': expected {:08x}, actual {:08x}", e.name, e.crc,
                                       actual));
    }
    return {};
}

// Works out, for each dynamic relocation of one object, which word to patch and which device
// address belongs there. Nothing is written here; patch does that and checks the patch address
// against the object's range. The provider supplies the symbols.
Result<std::vector<DeviceRelocation>> relocate_device_elf(const ObjectInImage& relocated,
                                                          const ObjectInImage& provider, Unit unit) {
    const kxrt4_model::ElfSection* text = relocated.elf->FindSection(".text");
    if (text == nullptr) return Invalid("Missing section .text");
    if (text->bytes.empty()) return Invalid("Section .text of the relocated object has no file bytes");
    if (relocated.elf->DynamicSymbols().empty()) return Invalid("The relocated object has no dynamic symbol table");
    const kxrt4_model::ElfSection* provider_text = provider.elf->FindSection(".text");
    if (provider_text == nullptr) return Invalid("Missing section .text");
    // Host address of the section's first byte: the object's place in the image plus the section's
    // offset within the object.
    const uint64_t text_host = reinterpret_cast<uint64_t>(relocated.bytes.data()) + text->offset;
    const uint64_t provider_host = reinterpret_cast<uint64_t>(provider.bytes.data()) + provider_text->offset;

    // The keys refer to names held by the provider's object. If a name occurs twice, emplace keeps
    // the first symbol.
    std::map<std::string_view, const kxrt4_model::ElfSymbol*> by_name;
    for (const auto& sym : provider.elf->Symbols())
        if (sym.name_readable) by_name.emplace(sym.name, &sym);

    const bool skip_check = kxrt4::EnvConfig::Get().skip_vpu_iova_check_on();
    const uint32_t cores = kxrt4_mem::nmu_core_num();
    const auto& dynamic_symbols = relocated.elf->DynamicSymbols();
    std::vector<DeviceRelocation> result;
    for (const auto& r : relocated.elf->DynamicRelocations()) {
        // Index 0 is the reserved null symbol of ELF, so there is no name to look up.
        if (r.symbol == 0) return Invalid("Unsupported RelocationTarget");
        if (r.symbol >= dynamic_symbols.size())
            return Invalid(fmt::format("ELF: relocation symbol index {} out of range", r.symbol));
        const auto& symbol = dynamic_symbols[r.symbol];
        if (!symbol.name_readable) return Invalid("ELF: relocation symbol name out of range");
        auto found = by_name.find(symbol.name);
        if (found == by_name.end()) return Invalid("can not found symbol: " + std::string(symbol.name));
        // The relocation offset counts in the object's own address space. With .text at address
        // 0x1000, an offset of 0x1010 gives the word 0x10 bytes into the section. An offset below
        // the section wraps around; patch refuses whatever falls outside the object.
        const uint64_t patch_address = text_host + (r.offset - text->address);
        // The symbol's distance into the provider's .text, moved to where that section lies now,
        // plus the addend. Address 0x2000, value 0x2040 and addend 0x20 give 0x60 past its start.
        // A negative addend works too, since unsigned addition wraps.
        const uint64_t target = static_cast<uint64_t>(r.addend) + provider_host + (found->second->value - provider_text->address);
        const uint64_t device = kxrt4_mem::core_device_iova(target, 0);
        // The image has one word for all cores, so one device address has to be right for each of
        // them. Core 0 is the reference, and with a single core there is nothing to compare.
        if (!skip_check && cores >= 2) {
            for (uint32_t core = 1; core < cores; ++core) {
                const uint64_t other = kxrt4_mem::core_device_iova(target, core);
                if (other != device)
                    return Invalid(fmt::format(
                        "iova addr not equal for different core. host addr = {}, core_0 iova = {}, core_{} iova = {}",
                        target, device, core, other));
            }
        }
        if (device == 0 || device >= kLegalDeviceLimit)
            return Internal(fmt::format("device iova addr: {} is not within the legal range(0, 2^36)", device));
        auto align = VpuAlignment();
        if (!align) return Invalid("vpu addr align is not available!");
        // The host address is tested as well as the device address, so that a misaligned target is
        // refused even where the mapping yields an aligned one.
        if (target % *align != 0 || device % *align != 0)
            return Internal(fmt::format("Vpu addr must be {}-byte aligned, but get virtual_addr: {}, iova_addr: {}",
                                        *align, target, device));
        const uint64_t begin = reinterpret_cast<uint64_t>(relocated.bytes.data());
        // The object's own range travels with the relocation, as patch sees only the whole image
        // and could not tell the objects apart.
        result.push_back(DeviceRelocation{0, r.type, patch_address, device, unit, begin, begin + relocated.bytes.size()});
    }
    return result;
}

// Writes the resolved addresses into the code, each checked just before its write. A failure
// leaves the earlier words patched, so the image must then be given up, as parse does.
Result<void> patch(std::span<uint8_t> image, const std::vector<DeviceRelocation>& relocations) {
    const uint64_t image_begin = reinterpret_cast<uint64_t>(image.data());
    const uint64_t image_end = image_begin + image.size();
    for (const DeviceRelocation& r : relocations) {
        const char* unit = r.unit == Unit::Acu ? "acu" : "vpu";
        if (r.patch_address % 4 != 0) return Internal("nmu memory addr must 4-byte aligned");
        auto align = VpuAlignment();
        if (!align) return Invalid("vpu addr align is not available!");
        if (r.device_address % *align != 0)
            return Internal(fmt::format("Vpu addr must be {}-byte aligned, but get iova addr: {}", *align,
                                        r.device_address));
        if (r.kind != 0) return Invalid(std::string("Unsupported RelocationKind in ") + unit);
        uint32_t word = 0;
        uint64_t at_offset = 0;  // from the patch address
        if (r.unit == Unit::Acu) {
            // ACU words hold the address in units of 16, 32 or 256 bytes. Address 0x12340 becomes
            // 0x1234 for type 9 and 0x91A for type 10, but type 11 refuses it because its low byte
            // is not zero.
            switch (r.r_type) {
                case 9: word = static_cast<uint32_t>(r.device_address >> 4); break;
                case 10:
                    if (r.device_address % 32 != 0) return Internal("nmu memory addr must 32-byte aligned");
                    word = static_cast<uint32_t>(r.device_address >> 5);
                    break;
                case 11:
                    if (r.device_address % 256 != 0) return Internal("nmu memory addr must 256-byte aligned");
                    word = static_cast<uint32_t>(r.device_address >> 8);
                    break;
                default: return Invalid(fmt::format("Unsupported ELF relocation: {} in acu", r.r_type));
            }
        } else {
            switch (r.r_type) {
                case 2: word = static_cast<uint32_t>(r.device_address >> 4); break;
                case 3: word = static_cast<uint32_t>(r.device_address >> 8); break;
                default: return Invalid(fmt::format("Unsupported ELF relocation: {} in vpu", r.r_type));
            }
            // In VPU code the address word is the second one, four bytes past the patch address,
            // so eight bytes must lie within the object.
            at_offset = 4;
        }
        // A relocation offset comes from the file: the word it patches must lie
        // inside the relocated object's own bytes, or the file could make the
        // loader write anywhere in the process.
        const uint64_t begin = std::max(r.object_begin, image_begin);
        // The smaller of the two ranges counts. The test below subtracts only after patch_address
        // is known not to exceed end, so the difference cannot wrap.
        const uint64_t end = std::min(r.object_end, image_end);
        if (r.patch_address < begin || r.patch_address > end || end - r.patch_address < at_offset + 4)
            return Invalid(fmt::format("Relocation patch address {} lies outside the relocated {} object", r.patch_address, unit));
        PutLe32(image.data() + (r.patch_address - image_begin) + at_offset, word);
    }
    return {};
}

// Gives every core its own copy of the SPU code in one block. Empty code yields a null pointer and
// takes no device memory.
Result<kxrt4_mem::SharedUnifiedBuffer> place_spu_code(std::span<const uint8_t> code) {
    if (code.empty()) return kxrt4_mem::SharedUnifiedBuffer{};
    const uint64_t cores = kxrt4_mem::nmu_core_num();
    // Rounds the size up to whole steps: 5000 bytes take 8192 per core, and with two cores the
    // block has 16384.
    const uint64_t stride = (code.size() + kSpuStride - 1) / kSpuStride * kSpuStride;
    if (cores == 0) return Invalid("The NMU driver reports no core for the SPU code");
    auto block = kxrt4_mem::UnifiedBuffer::new_block(stride * cores, "spu_task", 1);
    if (!block)
        return Err(Status::ResourceExhausted, target::kParsing,
                   "Cannot place the SPU code: " + block.error().message());
    for (uint64_t i = 0; i < cores; ++i) std::memcpy(block.value().data() + i * stride, code.data(), code.size());
    // Writes the copies out of the CPU cache, since the device reads them from memory.
    kxrt4_mem::nmu_cache_clean(block.value().data(), block.value().length());
    return std::make_shared<kxrt4_mem::UnifiedBuffer>(block.take());
}

// Takes over the image, and on success the model is converted from views into it. The steps share
// parsed objects through UnpatchedObjects, and every failure returns at once, releasing what was
// built so far.
Result<std::unique_ptr<kxrt4_model::Kxm>> parse(kxrt4_mem::UnifiedBuffer block, const kxrt4::Crc32cBlocks* crcs) {
    const std::span<uint8_t> image = block.bytes();
    // One parse of each object serves the checksums, the relocation and the
    // model: a parsed object holds its sections as ranges of the image, and
    // the relocation patches only words of the objects' code.
    const bool check_crc = kxrt4::EnvConfig::Get().enable_crc_check_on();
    if (check_crc) KXRT4_LOG_INFO(target::kParsing, "check the crc32c value of kxm");
    auto outer = parse_elf(image);
    if (!outer) return outer.take_error();
    UnpatchedObjects objects;
    if (check_crc) {
        // Has to run before Relocate, because the note's sums belong to the unpatched bytes.
        if (auto r = CheckAllCrc(outer.value(), objects, crcs); !r) return r.take_error();
    }
    if (auto r = Relocate(image, outer.value(), objects); !r) return r.take_error();
    // Patched words may still sit in the CPU cache, so they are written back before the device can
    // read the code.
    kxrt4_mem::nmu_cache_clean(block.data(), block.length());
    kxrt4_os::mem::protect_image(block.data(), kxrt4_os::mem::align_up_to_page_size(block.length()));
    // Read now because the next line moves the block away. The views taken from image stay in use
    // after that move, so it must leave the bytes where they are.
    const uint64_t total_length = block.length();
    auto shared = std::make_shared<kxrt4_mem::UnifiedBuffer>(std::move(block));

    ParsedKxm parsed;
    auto info = parse_kxm_info(outer.value());
    if (!info) return info.take_error();
    parsed.kxm_info = info.take();
    auto binary = required_section(outer.value(), ".korvane.binary_info");
    if (!binary) return binary.take_error();
    auto strings = required_section(outer.value(), ".korvane.string_info");
    if (!strings) return strings.take_error();
    auto acu_section = required_section(outer.value(), ".korvane.acu_elf");
    if (!acu_section) return acu_section.take_error();
    // Usually parsed already, but not if the checksum check was off and Relocate returned before
    // needing it.
    auto acu = ParsedOnce(objects.acu, acu_section.value().bytes);
    if (!acu) return acu.take_error();
    auto rodata = required_section(*acu.value(), ".rodata");
    if (!rodata) return rodata.take_error();
    auto text = required_section(*acu.value(), ".text");
    if (!text) return text.take_error();
    parsed.binary_info = binary.value().bytes;
    parsed.string_info = strings.value().bytes;

    // Takes the object out of objects.vpu, which must not be used from here on.
    auto vpu = DeviceElfOnce(outer.value(), ".korvane.vpu_elf", objects.vpu);
    if (!vpu) return vpu.take_error();
    auto spu = device_elf_section(outer.value(), ".korvane.spu_elf");
    if (!spu) return spu.take_error();
    // An SPU object of another machine has no code bytes, so nothing is placed and spu_code stays
    // null.
    if (spu.value() && !spu.value()->code.empty()) {
        auto placed = place_spu_code(spu.value()->code);
        if (!placed) return placed.take_error();
        parsed.spu_code = placed.take();
    }
    auto dsp = device_elf_section(outer.value(), ".korvane.dsp_elf");
    if (!dsp) return dsp.take_error();
    std::optional<ElfObject> spu_elf, dsp_elf;
    // Copies, because the symbol lookups take their objects by move while parsed.spu and
    // parsed.dsp keep their own.
    if (spu.value()) spu_elf = spu.value()->elf;
    if (dsp.value()) dsp_elf = dsp.value()->elf;
    // Empties objects.acu, to which acu points, so neither may be used afterwards. The .rodata and
    // .text records were taken before and refer to the image itself.
    parsed.sections =
        kxrt4_model::ModelElfSections::FromObjects(std::move(*objects.acu), std::move(spu_elf), std::move(dsp_elf));
    parsed.vpu = std::move(vpu.value());
    parsed.spu = std::move(spu.value());
    parsed.dsp = std::move(dsp.value());
    auto checksum = optional_section(outer.value(), ".korvane.kxm_checksum");
    // A model without the checksum section still loads, only without a build id.
    parsed.build_id = parse_build_id(checksum ? std::optional(checksum->bytes) : std::nullopt);
    parsed.total_length = total_length;
    // The shared owner goes along with the views, since they are valid only while the image is
    // alive.
    return conversion::kxm::convert(parsed, shared);
}

// Reads only the outer file: no checksum check, no relocation and no device objects. Unlike parse,
// it requires the checksum section. The image is not changed, so a read-only mapping will do.
Result<std::unique_ptr<kxrt4_model::KxmHeader>> parse_header(std::span<const uint8_t> image) {
    auto outer = parse_elf(image);
    if (!outer) return outer.take_error();
    auto info = parse_kxm_info(outer.value());
    if (!info) return info.take_error();
    auto checksum = required_section(outer.value(), ".korvane.kxm_checksum");
    if (!checksum) return checksum.take_error();
    auto strings = required_section(outer.value(), ".korvane.string_info");
    if (!strings) return strings.take_error();
    const kxrt4_fb::kxm_4fb::KxmInfo root(info.value().bytes.data(), info.value().bytes.size(), info.value().root);
    return conversion::kxm_header::convert(root, strings.value().bytes, checksum.value().bytes);
}

Result<std::unique_ptr<kxrt4_model::KxmHeader>> parse_header_file(const std::string& file_name) {
    // Non-blocking, as opening a FIFO for reading would otherwise wait for a writer. The
    // regular-file test below then turns it away.
    const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Invalid(kxrt4_os::os_error_text(errno));
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Invalid(kxrt4_os::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return Invalid("not a regular file");
    kxrt4_memmap2::ReadOnlyMap map;
    if (auto failure = map.Map(fd, 0, static_cast<uint64_t>(st.st_size)); !failure.empty()) return Invalid(failure);
    // The image is gone after the next line, so the header must not keep views into it. A failed
    // parse takes the same way out and is returned after the cleanup.
    auto header = parse_header(map.bytes());
    // Unmapped before the cache is dropped, because the kernel does not evict pages that are still
    // mapped.
    map.Unmap();
    kxrt4_os::io::drop_file_cache(fd);
    return header;
}

Result<ModelFile> ModelFile::open(const std::string& file_name) {
    // Not blocking: a FIFO or a device must not hold the load at open.
    const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Invalid(fmt::format("Cannot open file `{}`: {}", file_name, kxrt4_os::os_error_text(errno)));
    // Owns the descriptor from here on, so the error returns below close it through the
    // destructor.
    ModelFile file(fd, 0, false);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Invalid(fmt::format("Cannot open file `{}`: {}", file_name, kxrt4_os::os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return Invalid(fmt::format("Cannot open file `{}`: not a regular file", file_name));
    file.length_ = static_cast<uint64_t>(st.st_size);
    uint8_t magic[4];
    size_t done = 0;
    // pread may deliver fewer bytes than asked or be interrupted, hence the loop. It leaves the
    // file position alone. End of file or another error stops it, and a file with fewer than four
    // bytes is then reported as not ELF instead of failing.
    while (done < 4) {
        const ssize_t n = ::pread(fd, magic + done, 4 - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The file's pages stay cached: the load reads the whole file next and
    // drops them then; dropping them here would make it read from the disk.
    file.elf_ = done == 4 && HasElfMagic(std::span<const uint8_t>(magic, 4));
    return file;
}

ModelFile::~ModelFile() {
    if (fd_ >= 0) ::close(fd_);
}

// False means the file was opened but lacks the magic; a file that cannot be opened is an error
// instead. The descriptor is closed on return.
Result<bool> is_elf_file(const std::string& file_name) {
    auto file = ModelFile::open(file_name);
    if (!file) return file.take_error();
    return file.value().elf();
}

}  // namespace kxrt4_loader::kxm4::parsing

namespace kxrt4_loader::parsing {

// Tests the magic first, so that data of another format gets BadData, while a damaged ELF file
// gets the parser's InvalidArgument.
Result<std::unique_ptr<kxrt4_model::KxmHeader>> check_elf(std::span<const uint8_t> image) {
    if (!kxm4::parsing::HasElfMagic(image)) return BadData(target::kLoaderParsing, kxm4::parsing::kNotElfMessage);
    return kxm4::parsing::parse_header(image);
}

// Same test ahead of a full load. The image is consumed in either case, and crcs may be null, in
// which case any checksums needed are computed from the bytes.
Result<std::unique_ptr<kxrt4_model::Kxm>> check_elf_full(kxrt4_mem::UnifiedBuffer image,
                                                         const kxrt4::Crc32cBlocks* crcs) {
    if (!kxm4::parsing::HasElfMagic(image.bytes())) return BadData(target::kLoaderParsing, kxm4::parsing::kNotElfMessage);
    return kxm4::parsing::parse(std::move(image), crcs);
}

}  // namespace kxrt4_loader::parsing
