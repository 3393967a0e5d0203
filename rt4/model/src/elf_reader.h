// A bounds-checked reader of ELF objects held in memory: 32- and 64-bit,
// either byte order; sections, symbol tables and relocation tables. Every
// offset and size read from the object is checked against the byte span
// before use, so a malformed object gives an error text, never a stray read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kxrt4_model {

struct ElfSection {
    std::string_view name;
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t address = 0;  // load address
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint64_t entry_size = 0;
    uint64_t alignment = 0;  // sh_addralign
    std::span<const uint8_t> bytes;  // empty for sections without file contents
};

struct ElfSymbol {
    std::string_view name;
    bool name_readable = true;  // false when the name lies outside its string table
    uint64_t value = 0;
    uint64_t size = 0;
    uint8_t info = 0;
    uint8_t other = 0;
    uint16_t section_index = 0;
};

struct ElfRelocation {
    uint64_t offset = 0;
    uint32_t type = 0;
    uint32_t symbol = 0;  // index into the symbol table the relocation section links to
    int64_t addend = 0;   // 0 for REL entries
    bool has_addend = false;
};

struct ElfRelocationTable {
    uint32_t section_index = 0;
    uint32_t symbol_table_index = 0;  // the section's link
    bool dynamic = false;             // links to the dynamic symbol table
    std::vector<ElfRelocation> entries;
};

enum : uint32_t {
    kShtNull = 0,
    kShtProgbits = 1,
    kShtSymtab = 2,
    kShtStrtab = 3,
    kShtRela = 4,
    kShtNobits = 8,
    kShtRel = 9,
    kShtDynsym = 11,
};

class ElfObject {
public:
    struct Parsed;
    // The object's bytes must outlive it.
    static Parsed Parse(std::span<const uint8_t> bytes);

    bool Is64() const { return is64_; }
    bool LittleEndian() const { return little_endian_; }
    uint16_t FileType() const { return file_type_; }
    uint16_t Machine() const { return machine_; }
    const std::vector<ElfSection>& Sections() const { return sections_; }
    const ElfSection* FindSection(std::string_view name) const;
    // The symbol table (.symtab), in table order (entry 0 included).
    const std::vector<ElfSymbol>& Symbols() const { return symbols_; }
    const std::vector<ElfSymbol>& DynamicSymbols() const { return dynamic_symbols_; }
    // The first symbol of the symbol table with that exact name.
    const ElfSymbol* FindSymbol(std::string_view name) const;
    const std::vector<ElfRelocationTable>& RelocationTables() const { return relocation_tables_; }
    std::vector<ElfRelocation> DynamicRelocations() const;

private:
    std::span<const uint8_t> bytes_;
    bool is64_ = false;
    bool little_endian_ = true;
    uint16_t file_type_ = 0;
    uint16_t machine_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
    std::vector<ElfSymbol> dynamic_symbols_;
    std::vector<ElfRelocationTable> relocation_tables_;

    friend class ElfParser;
};

struct ElfObject::Parsed {
    std::optional<ElfObject> object;
    std::string error;
};

}  // namespace kxrt4_model
