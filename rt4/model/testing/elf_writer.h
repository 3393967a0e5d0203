// Writes small ELF objects for tests: sections, a symbol table and dynamic
// relocations, 32- or 64-bit, either byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxrt4_model::testing {

class ElfWriter {
public:
    struct Section {
        std::string name;
        uint32_t type = 1;    // PROGBITS
        uint64_t flags = 2;   // ALLOC
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
        uint64_t alignment = 8;
    };
    struct Symbol {
        std::string name;
        uint64_t value = 0;
        uint64_t size = 0;
        uint8_t info = 0x12;  // global function
        std::string section;  // "" undefined, else the name of a section above
    };
    struct Relocation {
        uint64_t offset = 0;
        uint32_t type = 0;
        uint32_t symbol = 0;  // index into the dynamic symbols (0: none)
        int64_t addend = 0;
    };

    bool is64 = true;
    bool little_endian = true;
    uint16_t file_type = 3;  // shared object
    uint16_t machine = 183;  // AArch64
    std::vector<Section> sections;
    std::vector<Symbol> symbols;          // after the null symbol, locals first
    std::vector<Symbol> dynamic_symbols;  // written with the relocations
    std::vector<Relocation> dynamic_relocations;

    std::vector<uint8_t> Write() const;
};

// Writes bytes to a file; returns false on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kxrt4_model::testing
