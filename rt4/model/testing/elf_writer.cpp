#include "elf_writer.h"

#include <fstream>

namespace kxrt4_model::testing {
namespace {

class Out {
public:
    Out(bool little) : little_(little) {}
    void Put(uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = little_ ? 8 * i : 8 * (width - 1 - i);
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    void PutAt(size_t at, uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = little_ ? 8 * i : 8 * (width - 1 - i);
            bytes[at + i] = static_cast<uint8_t>(v >> shift);
        }
    }
    void Align(uint64_t a) {
        while (a > 1 && bytes.size() % a) bytes.push_back(0);
    }
    std::vector<uint8_t> bytes;

private:
    bool little_;
};

struct StringTable {
    std::vector<uint8_t> bytes{0};
    uint32_t Add(const std::string& s) {
        if (s.empty()) return 0;
        const auto at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return at;
    }
};

struct Header {
    uint32_t name;
    uint32_t type;
    uint64_t flags, address, offset, size;
    uint32_t link, info;
    uint64_t alignment, entry_size;
};

}  // namespace

std::vector<uint8_t> ElfWriter::Write() const {
    Out o(little_endian);
    const unsigned w = is64 ? 8 : 4;
    const size_t header_size = is64 ? 64 : 52;
    o.bytes.assign(header_size, 0);

    StringTable section_names;
    std::vector<Header> headers{Header{}};
    auto section_index = [this](const std::string& name) -> uint16_t {
        for (size_t i = 0; i < sections.size(); ++i)
            if (sections[i].name == name) return static_cast<uint16_t>(i + 1);
        return 0;
    };
    for (const Section& s : sections) {
        o.Align(s.alignment);
        Header h{section_names.Add(s.name), s.type, s.flags, s.address, o.bytes.size(), s.bytes.size(), 0, 0,
                 s.alignment, 0};
        if (s.type != 8) o.bytes.insert(o.bytes.end(), s.bytes.begin(), s.bytes.end());
        headers.push_back(h);
    }

    auto write_symbols = [&](const std::vector<Symbol>& list, StringTable& strings) {
        o.Align(w);
        const uint64_t start = o.bytes.size();
        for (int i = -1; i < static_cast<int>(list.size()); ++i) {
            Symbol sym = i < 0 ? Symbol{"", 0, 0, 0, ""} : list[static_cast<size_t>(i)];
            const uint32_t name = strings.Add(sym.name);
            const uint16_t shndx = section_index(sym.section);
            if (is64) {
                o.Put(name, 4);
                o.Put(sym.info, 1);
                o.Put(0, 1);
                o.Put(shndx, 2);
                o.Put(sym.value, 8);
                o.Put(sym.size, 8);
            } else {
                o.Put(name, 4);
                o.Put(sym.value, 4);
                o.Put(sym.size, 4);
                o.Put(sym.info, 1);
                o.Put(0, 1);
                o.Put(shndx, 2);
            }
        }
        return start;
    };
    auto locals = [](const std::vector<Symbol>& list) {
        uint32_t n = 1;
        for (const auto& s : list) {
            if ((s.info >> 4) != 0) break;
            ++n;
        }
        return n;
    };
    const uint64_t symbol_entry = is64 ? 24 : 16;

    StringTable strings;
    const uint64_t symtab_offset = write_symbols(symbols, strings);
    const auto symtab_index = static_cast<uint32_t>(headers.size());
    headers.push_back(Header{section_names.Add(".symtab"), 2, 0, 0, symtab_offset,
                             (symbols.size() + 1) * symbol_entry, symtab_index + 1, locals(symbols), w,
                             symbol_entry});
    const uint64_t strtab_offset = o.bytes.size();
    o.bytes.insert(o.bytes.end(), strings.bytes.begin(), strings.bytes.end());
    headers.push_back(Header{section_names.Add(".strtab"), 3, 0, 0, strtab_offset, strings.bytes.size(), 0, 0, 1, 0});

    if (!dynamic_relocations.empty() || !dynamic_symbols.empty()) {
        StringTable dynamic_strings;
        const uint64_t dynsym_offset = write_symbols(dynamic_symbols, dynamic_strings);
        const auto dynsym_index = static_cast<uint32_t>(headers.size());
        headers.push_back(Header{section_names.Add(".dynsym"), 11, 2, 0, dynsym_offset,
                                 (dynamic_symbols.size() + 1) * symbol_entry, dynsym_index + 1,
                                 locals(dynamic_symbols), w, symbol_entry});
        const uint64_t dynstr_offset = o.bytes.size();
        o.bytes.insert(o.bytes.end(), dynamic_strings.bytes.begin(), dynamic_strings.bytes.end());
        headers.push_back(
            Header{section_names.Add(".dynstr"), 3, 2, 0, dynstr_offset, dynamic_strings.bytes.size(), 0, 0, 1, 0});
        o.Align(w);
        const uint64_t rela_offset = o.bytes.size();
        for (const Relocation& r : dynamic_relocations) {
            o.Put(r.offset, w);
            o.Put(is64 ? (uint64_t{r.symbol} << 32 | r.type) : (uint64_t{r.symbol} << 8 | (r.type & 0xFF)), w);
            o.Put(static_cast<uint64_t>(r.addend), w);
        }
        const uint64_t rela_entry = is64 ? 24 : 12;
        headers.push_back(Header{section_names.Add(".rela.dyn"), 4, 2, 0, rela_offset,
                                 dynamic_relocations.size() * rela_entry, dynsym_index, 0, w, rela_entry});
    }

    const auto shstrtab_index = static_cast<uint32_t>(headers.size());
    const uint32_t shstrtab_name = section_names.Add(".shstrtab");
    const uint64_t shstrtab_offset = o.bytes.size();
    o.bytes.insert(o.bytes.end(), section_names.bytes.begin(), section_names.bytes.end());
    headers.push_back(Header{shstrtab_name, 3, 0, 0, shstrtab_offset, section_names.bytes.size(), 0, 0, 1, 0});

    o.Align(w);
    const uint64_t shoff = o.bytes.size();
    for (const Header& h : headers) {
        o.Put(h.name, 4);
        o.Put(h.type, 4);
        o.Put(h.flags, w);
        o.Put(h.address, w);
        o.Put(h.offset, w);
        o.Put(h.size, w);
        o.Put(h.link, 4);
        o.Put(h.info, 4);
        o.Put(h.alignment, w);
        o.Put(h.entry_size, w);
    }

    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(is64 ? 2 : 1),
                               static_cast<uint8_t>(little_endian ? 1 : 2), 1, 0};
    for (int i = 0; i < 16; ++i) o.bytes[i] = ident[i];
    o.PutAt(16, file_type, 2);
    o.PutAt(18, machine, 2);
    o.PutAt(20, 1, 4);
    if (is64) {
        o.PutAt(40, shoff, 8);
        o.PutAt(52, 64, 2);
        o.PutAt(58, 64, 2);
        o.PutAt(60, headers.size(), 2);
        o.PutAt(62, shstrtab_index, 2);
    } else {
        o.PutAt(32, shoff, 4);
        o.PutAt(40, 52, 2);
        o.PutAt(46, 40, 2);
        o.PutAt(48, headers.size(), 2);
        o.PutAt(50, shstrtab_index, 2);
    }
    return o.bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace kxrt4_model::testing
