#include "elf_reader.h"

#include <bit>
#include <cstring>
#include <limits>

namespace kxrt4_model {

class ElfParser {
public:
    explicit ElfParser(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    ElfObject::Parsed Run() {
        ElfObject o;
        o.bytes_ = bytes_;
        if (bytes_.size() < 16 || bytes_[0] != 0x7F || bytes_[1] != 'E' || bytes_[2] != 'L' || bytes_[3] != 'F')
            return Fail("not an ELF object");
        if (bytes_[4] != 1 && bytes_[4] != 2) return Fail("unknown ELF class");
        if (bytes_[5] != 1 && bytes_[5] != 2) return Fail("unknown ELF byte order");
        o.is64_ = bytes_[4] == 2;
        o.little_endian_ = bytes_[5] == 1;
        is64_ = o.is64_;
        little_ = o.little_endian_;
        const uint64_t header_size = is64_ ? 64 : 52;
        if (bytes_.size() < header_size) return Fail("ELF header out of range");

        o.file_type_ = static_cast<uint16_t>(Read(16, 2));
        o.machine_ = static_cast<uint16_t>(Read(18, 2));
        const uint64_t shoff = is64_ ? Read(40, 8) : Read(32, 4);
        const uint64_t shentsize = Read(is64_ ? 58 : 46, 2);
        uint64_t shnum = Read(is64_ ? 60 : 48, 2);
        uint64_t shstrndx = Read(is64_ ? 62 : 50, 2);
        if (shoff == 0) return Done(std::move(o));
        const uint64_t min_entry = is64_ ? 64 : 40;
        if (shentsize < min_entry) return Fail("section header entry too small");
        if (!InRange(shoff, shentsize)) return Fail("section header table out of range");
        // Extended numbering keeps the real counts in section header 0.
        if (shnum == 0) shnum = is64_ ? Read(shoff + 32, 8) : Read(shoff + 20, 4);
        if (shstrndx == 0xFFFF) shstrndx = Read(shoff + (is64_ ? 40 : 24), 4);
        if (shnum > bytes_.size() / shentsize || !InRange(shoff, shnum * shentsize))
            return Fail("section header table out of range");

        std::vector<uint64_t> name_offsets(shnum);
        o.sections_.reserve(shnum);
        for (uint64_t i = 0; i < shnum; ++i) {
            const uint64_t at = shoff + i * shentsize;
            ElfSection s;
            name_offsets[i] = Read(at, 4);
            s.type = static_cast<uint32_t>(Read(at + 4, 4));
            if (is64_) {
                s.flags = Read(at + 8, 8);
                s.address = Read(at + 16, 8);
                s.offset = Read(at + 24, 8);
                s.size = Read(at + 32, 8);
                s.link = static_cast<uint32_t>(Read(at + 40, 4));
                s.info = static_cast<uint32_t>(Read(at + 44, 4));
                s.alignment = Read(at + 48, 8);
                s.entry_size = Read(at + 56, 8);
            } else {
                s.flags = Read(at + 8, 4);
                s.address = Read(at + 12, 4);
                s.offset = Read(at + 16, 4);
                s.size = Read(at + 20, 4);
                s.link = static_cast<uint32_t>(Read(at + 24, 4));
                s.info = static_cast<uint32_t>(Read(at + 28, 4));
                s.alignment = Read(at + 32, 4);
                s.entry_size = Read(at + 36, 4);
            }
            if (s.type != kShtNobits && s.type != kShtNull) {
                if (!InRange(s.offset, s.size)) return Fail("section " + std::to_string(i) + " out of range");
                s.bytes = bytes_.subspan(s.offset, s.size);
            }
            o.sections_.push_back(s);
        }
        if (shstrndx >= shnum) return Fail("section name table index out of range");
        const auto names = o.sections_[shstrndx].bytes;
        for (uint64_t i = 0; i < shnum; ++i) {
            auto name = StringAt(names, name_offsets[i]);
            if (!name) return Fail("section name out of range");
            o.sections_[i].name = *name;
        }

        for (uint32_t i = 0; i < o.sections_.size(); ++i) {
            const ElfSection& s = o.sections_[i];
            if (s.type == kShtSymtab || s.type == kShtDynsym) {
                auto symbols = ReadSymbols(o, s);
                if (!symbols) return Fail("symbol table " + std::string(s.name) + " has a bad entry size");
                if (s.type == kShtSymtab && o.symbols_.empty()) o.symbols_ = std::move(*symbols);
                if (s.type == kShtDynsym && o.dynamic_symbols_.empty()) o.dynamic_symbols_ = std::move(*symbols);
            } else if (s.type == kShtRela || s.type == kShtRel) {
                ElfRelocationTable table;
                table.section_index = i;
                table.symbol_table_index = s.link;
                table.dynamic = s.link < o.sections_.size() && o.sections_[s.link].type == kShtDynsym;
                const bool rela = s.type == kShtRela;
                const uint64_t entry = is64_ ? (rela ? 24 : 16) : (rela ? 12 : 8);
                uint64_t step = 0;
                auto count = EntryCount(s, entry, &step);
                if (!count) return Fail("relocation table " + std::string(s.name) + " has a bad entry size");
                const uint64_t w = is64_ ? 8 : 4;
                table.entries.reserve(*count);
                for (uint64_t k = 0; k < *count; ++k) {
                    const uint64_t p = s.offset + k * step;
                    ElfRelocation r;
                    r.offset = Read(p, w);
                    const uint64_t info = Read(p + w, w);
                    r.type = static_cast<uint32_t>(is64_ ? info & 0xFFFFFFFF : info & 0xFF);
                    r.symbol = static_cast<uint32_t>(is64_ ? info >> 32 : info >> 8);
                    if (rela) {
                        r.addend = static_cast<int64_t>(is64_ ? Read(p + 16, 8)
                                                              : static_cast<uint64_t>(static_cast<int64_t>(
                                                                    static_cast<int32_t>(Read(p + 8, 4)))));
                        r.has_addend = true;
                    }
                    table.entries.push_back(r);
                }
                o.relocation_tables_.push_back(std::move(table));
            }
        }
        return Done(std::move(o));
    }

private:
    ElfObject::Parsed Fail(std::string message) { return ElfObject::Parsed{std::nullopt, "ELF: " + message}; }
    ElfObject::Parsed Done(ElfObject o) { return ElfObject::Parsed{std::move(o), {}}; }

    bool InRange(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    // Callers check the range first. A field of the host's byte order is
    // one load; the other order is put together byte by byte.
    uint64_t Read(uint64_t offset, unsigned width) const {
        const uint8_t* at = bytes_.data() + offset;
        uint64_t v = 0;
        if (little_ == (std::endian::native == std::endian::little)) {
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&v, at, width);
            } else {
                std::memcpy(reinterpret_cast<uint8_t*>(&v) + (sizeof v - width), at, width);
            }
            return v;
        }
        for (unsigned i = 0; i < width; ++i) {
            const uint64_t byte = at[i];
            v |= little_ ? byte << (8 * i) : byte << (8 * (width - 1 - i));
        }
        return v;
    }

    // The number of entries of a table section, walked at positions k x step:
    // the file's entry size (0 meaning the natural one) must hold an entry and
    // fit the section, so that no position wraps past it or reads beyond it.
    static std::optional<uint64_t> EntryCount(const ElfSection& s, uint64_t entry, uint64_t* step) {
        *step = s.entry_size ? s.entry_size : entry;
        if (*step < entry) return std::nullopt;
        if (s.size == 0) return 0;
        if (*step > s.size || s.bytes.size() != s.size) return std::nullopt;
        return (s.size - entry) / *step + 1;
    }

    static std::optional<std::string_view> StringAt(std::span<const uint8_t> table, uint64_t offset) {
        if (offset >= table.size()) return std::nullopt;
        const char* start = reinterpret_cast<const char*>(table.data()) + offset;
        for (uint64_t i = offset; i < table.size(); ++i)
            if (table[i] == 0) return std::string_view(start, i - offset);
        return std::nullopt;
    }

    std::optional<std::vector<ElfSymbol>> ReadSymbols(const ElfObject& o, const ElfSection& s) const {
        const uint64_t entry = is64_ ? 24 : 16;
        uint64_t step = 0;
        auto count = EntryCount(s, entry, &step);
        if (!count) return std::nullopt;
        std::span<const uint8_t> strings;
        if (s.link < o.sections_.size()) strings = o.sections_[s.link].bytes;
        std::vector<ElfSymbol> symbols;
        symbols.reserve(*count);
        for (uint64_t k = 0; k < *count; ++k) {
            const uint64_t p = s.offset + k * step;
            ElfSymbol sym;
            const uint64_t name = Read(p, 4);
            if (is64_) {
                sym.info = static_cast<uint8_t>(Read(p + 4, 1));
                sym.other = static_cast<uint8_t>(Read(p + 5, 1));
                sym.section_index = static_cast<uint16_t>(Read(p + 6, 2));
                sym.value = Read(p + 8, 8);
                sym.size = Read(p + 16, 8);
            } else {
                sym.value = Read(p + 4, 4);
                sym.size = Read(p + 8, 4);
                sym.info = static_cast<uint8_t>(Read(p + 12, 1));
                sym.other = static_cast<uint8_t>(Read(p + 13, 1));
                sym.section_index = static_cast<uint16_t>(Read(p + 14, 2));
            }
            auto text = StringAt(strings, name);
            sym.name_readable = text.has_value();
            if (text) sym.name = *text;
            symbols.push_back(sym);
        }
        return symbols;
    }

    std::span<const uint8_t> bytes_;
    bool is64_ = false;
    bool little_ = true;
};

ElfObject::Parsed ElfObject::Parse(std::span<const uint8_t> bytes) { return ElfParser(bytes).Run(); }

const ElfSection* ElfObject::FindSection(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const ElfSymbol* ElfObject::FindSymbol(std::string_view name) const {
    for (const auto& s : symbols_)
        if (s.name_readable && s.name == name && !name.empty()) return &s;
    return nullptr;
}

std::vector<ElfRelocation> ElfObject::DynamicRelocations() const {
    std::vector<ElfRelocation> all;
    for (const auto& t : relocation_tables_)
        if (t.dynamic) all.insert(all.end(), t.entries.begin(), t.entries.end());
    return all;
}

}  // namespace kxrt4_model
