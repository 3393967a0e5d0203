#include "elf_sections.h"

#include <unistd.h>

#include <chrono>

#include "model_support.h"

namespace kxrt4_model {
namespace {

LoadedSection SectionOf(const ElfObject& object, std::string_view name) {
    const ElfSection* s = object.FindSection(name);
    if (s == nullptr) return {};
    return LoadedSection{s->bytes, s->address};
}

Lookup<uint64_t> SymbolAddress(const std::optional<ElfObject>& object, std::string_view name, const char* missing) {
    if (!object) return {std::nullopt, missing};
    for (const ElfSymbol& sym : object->Symbols()) {
        // A name outside its string table is a malformed entry, not this symbol.
        if (!sym.name_readable) continue;
        if (sym.name.size() == name.size() && sym.name == name) return {sym.value, {}};
    }
    return {std::nullopt, "Cannot find symbol with name of " + std::string(name)};
}

}  // namespace

ModelElfSections ModelElfSections::FromObjects(ElfObject acu, std::optional<ElfObject> spu,
                                               std::optional<ElfObject> dsp) {
    LoadedSection rodata = SectionOf(acu, ".rodata");
    LoadedSection text = SectionOf(acu, ".text");
    return ModelElfSections{std::move(acu), std::move(spu), std::move(dsp), rodata, text};
}

Lookup<uint64_t> AcuSymbolOffset(const ModelElfSections& sections, std::string_view name) {
    const ElfSymbol* sym = sections.acu.FindSymbol(name);
    if (sym == nullptr) return {std::nullopt, "None symbol in ACU elf file"};
    if (sym->value < sections.acu_rodata.load_address) return {std::nullopt, "ACU Symbol data range overflowing_sub"};
    return {sym->value - sections.acu_rodata.load_address, {}};
}

Lookup<std::span<const uint8_t>> AcuSymbolBytes(const ModelElfSections& sections, std::string_view name) {
    const ElfSymbol* sym = sections.acu.FindSymbol(name);
    if (sym == nullptr) return {std::nullopt, "None symbol in ACU elf file"};
    const LoadedSection& text = sections.acu_text;
    if (sym->value < text.load_address) return {std::nullopt, "ACU Symbol data range overflowing_sub"};
    const uint64_t offset = sym->value - text.load_address;
    if (sym->size > UINT64_MAX - offset) return {std::nullopt, "ACU Symbol data range overflowing_add"};
    if (offset + sym->size > text.bytes.size()) return {std::nullopt, "ACU Symbol data out of range"};
    return {text.bytes.subspan(offset, sym->size), {}};
}

Lookup<uint64_t> DspSymbolAddress(const ModelElfSections& sections, std::string_view name) {
    return SymbolAddress(sections.dsp, name, "There is none DSP Elf section in kxm file");
}

Lookup<uint64_t> SpuSymbolAddress(const ModelElfSections& sections, std::string_view name) {
    return SymbolAddress(sections.spu, name, "There is none SPU Elf section in kxm file");
}

ElfIdentity NewElfIdentity() {
    const uint64_t id = NextObjectId();
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (seconds < 0) Fatal("the wall clock is set before the Unix epoch");
    return ElfIdentity{id, static_cast<uint64_t>(seconds), static_cast<int32_t>(getpid())};
}

}  // namespace kxrt4_model
