/*
 * Finds what an x86-64 object file registers to run at exit or at a thread's end: the function,
 * the object it is given and the code that registers it. ReadUnit drives the work. ReadSymbols
 * parses the ELF file for symbols and .fini_array entries; where the unit refers to a registration
 * function, objdump's text then goes through ReadCode into functions and instructions. From each
 * registering call a Tracer walks the code backwards to learn what the argument registers hold,
 * and Name turns the addresses found into symbols, so the symbol table has to be read first. What
 * cannot be told ends up as text in the registration's unreadable or the unit's error.
 */
#include "exit_registrations.h"

#include <cxxabi.h>
#include <elf.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace kx_exit {

namespace {

// The output of a command, or nullopt where it failed.
std::optional<std::string> Output(const std::vector<std::string>& argv) {
    // The command goes through a shell, so each argument is wrapped in single quotes, and a quote
    // inside it closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    std::string command;
    for (const std::string& arg : argv) {
        command += '\'';
        for (char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "' ";
    }
    // The tool's error text is thrown away; a failure shows in the exit status alone.
    command += "2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    // The status is known after the pipe is drained and closed. A nonzero exit or a death by
    // signal discards what was read, so callers do not parse half an output.
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// Gives back the name unchanged where it does not demangle, so plain C names such as atexit pass
// through. The demangler allocates its result with malloc, hence the free as deleter.
std::string Demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                      &std::free);
    return status == 0 && plain ? std::string(plain.get()) : name;
}

// The functions whose calls register code for the exit or a thread's end,
// and the argument registers that name the function and the object.
struct Registrar {
    const char* name;
    Kind kind;
    // Whether %rsi names an object (or an argument) the function is given.
    bool names_an_object;
};

// The names are compared as they stand in the symbol table. __cxa_at_quick_exit takes the module's
// handle as its second argument, not an object, so its %rsi is not traced.
constexpr Registrar kRegistrars[] = {
    {"__cxa_atexit", Kind::kStatic, true},
    {"__cxa_thread_atexit", Kind::kThread, true},
    {"__cxa_thread_atexit_impl", Kind::kThread, true},
    {"atexit", Kind::kAtExit, false},
    {"on_exit", Kind::kOnExit, true},
    {"at_quick_exit", Kind::kAtQuickExit, false},
    {"__cxa_at_quick_exit", Kind::kAtQuickExit, false},
};

// Matches the whole name. The pointer leads into the constant table, so it stays valid for the
// whole run, and null means an ordinary function.
const Registrar* RegistrarNamed(const std::string& name) {
    for (const Registrar& registrar : kRegistrars)
        if (name == registrar.name) return &registrar;
    return nullptr;
}

// The sections whose entries the exit (or a dlclose) calls.
bool IsFiniSection(const std::string& name) {
    // The dot in the prefix lets .fini_array.00100 through, a section with a priority, but not an
    // unrelated name that merely starts with the same letters.
    return name == ".fini_array" || name.rfind(".fini_array.", 0) == 0 || name == ".dtors" ||
           name.rfind(".dtors.", 0) == 0;
}

// The unit's symbols by section, from its ELF symbol table.
struct Symbol {
    // In a relocatable object a symbol's value is its offset in its section, not an address, so it
    // can be compared with the offsets the relocations give.
    std::string name;
    uint64_t value = 0;
    uint64_t size = 0;
    bool function = false;
};

struct SymbolTable {
    std::map<std::string, std::vector<Symbol>> by_section;
    // The registration functions the unit refers to: one that refers to
    // none calls none.
    std::set<std::string> registrars;
    // The functions its .fini_array (and .dtors) entries name.
    std::vector<Registration> fini;

    // The symbol holding offset of section, and the offset into it.
    std::optional<std::pair<std::string, int64_t>> At(const std::string& section, int64_t offset) const {
        // Where symbols overlap, the smallest one that holds the offset wins. With one at 0x10 of
        // 0x20 bytes and another at 0x18 of 8, offset 0x18 gives the second with 0 left over. A
        // symbol without a size counts as one byte, so it matches at its exact offset alone.
        const auto found = by_section.find(section);
        if (found == by_section.end()) return std::nullopt;
        const Symbol* best = nullptr;
        for (const Symbol& symbol : found->second) {
            const auto begin = static_cast<int64_t>(symbol.value);
            const auto end = begin + static_cast<int64_t>(symbol.size == 0 ? 1 : symbol.size);
            if (offset >= begin && offset < end && (best == nullptr || symbol.size < best->size)) best = &symbol;
        }
        if (best == nullptr) return std::nullopt;
        return std::make_pair(best->name, offset - static_cast<int64_t>(best->value));
    }
};

// On failure returns nullopt with one of the two texts set: unsupported for code of another
// machine, error for a file that is damaged or no object. The symbols are read in full before the
// .fini_array relocations, which look them up by index and by offset.
std::optional<SymbolTable> ReadSymbols(const std::string& path, std::string* error, std::string* unsupported) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header{};
    // A file that could not be opened reads as empty and is reported here too.
    if (bytes.size() < sizeof(header)) {
        *error = "not an object file";
        return std::nullopt;
    }
    std::memcpy(&header, bytes.data(), sizeof(header));
    // This test comes before that of the class, so an object of another machine, 32-bit ones
    // included, is told as unsupported and not as a broken file.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_machine != EM_X86_64) {
        // e_machine lies where it does in both classes.
        *unsupported = "its code is of ELF machine " + std::to_string(header.e_machine) +
                       ", and the check reads x86-64 code alone";
        return std::nullopt;
    }
    // The entry size has to match Elf64_Shdr because the header table is copied below as one array
    // of it.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_type != ET_REL || header.e_shentsize != sizeof(Elf64_Shdr)) {
        *error = "not a 64-bit relocatable ELF object";
        return std::nullopt;
    }
    // Written as a subtraction because offset + size could wrap round: with offset 16 and a size
    // of 2^64 - 8 the sum would be 8 and look fine, while here the size is compared with what is
    // left after the offset.
    auto within = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    if (!within(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
        *error = "its section headers lie outside it";
        return std::nullopt;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    // The structures are copied out of the byte string rather than pointed at, since nothing
    // aligns them there.
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    // Reads a string of a string table. An offset or table outside the file gives an empty string,
    // and strnlen stops at the table's end where the last string lacks its terminator.
    auto text = [&](const Elf64_Shdr& table, uint32_t at) -> std::string {
        if (at >= table.sh_size || !within(table.sh_offset, table.sh_size)) return {};
        const char* begin = bytes.data() + table.sh_offset + at;
        return std::string(begin, strnlen(begin, table.sh_size - at));
    };
    // This also turns away a file with no sections, as any index is then out of range.
    if (header.e_shstrndx >= sections.size()) {
        *error = "no section names";
        return std::nullopt;
    }
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    SymbolTable table;
    // Each symbol by its index: its name and the name of its section ("" for
    // none), for the relocations of .fini_array.
    std::vector<std::pair<std::string, std::string>> indexed;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_SYMTAB) continue;
        if (section.sh_link >= sections.size() || !within(section.sh_offset, section.sh_size)) {
            *error = "a symbol table lies outside it";
            return std::nullopt;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        // A partial record at the end of the table is not read.
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym{};
            std::memcpy(&sym, bytes.data() + section.sh_offset + at, sizeof(sym));
            const int type = ELF64_ST_TYPE(sym.st_info);
            const bool in_a_section = sym.st_shndx != SHN_UNDEF && sym.st_shndx < sections.size();
            // Undefined, file and section symbols are recorded as well, and before any continue
            // below, because relocations name a symbol by its position in the table. A section
            // symbol gets its section's name, which makes both halves of the pair equal; the
            // relocation loop recognises it by that.
            indexed.emplace_back(type == STT_SECTION && in_a_section ? text(names, sections[sym.st_shndx].sh_name)
                                                                    : text(strings, sym.st_name),
                                 in_a_section ? text(names, sections[sym.st_shndx].sh_name) : std::string());
            // An undefined symbol lies in no section. It matters here just as a sign that the unit
            // refers to a registration function.
            if (sym.st_shndx == SHN_UNDEF) {
                const std::string name = text(strings, sym.st_name);
                if (RegistrarNamed(name) != nullptr) table.registrars.insert(name);
                continue;
            }
            // Reserved section indexes such as SHN_ABS (0xfff1) lie beyond the section list, so
            // absolute and common symbols are left out.
            if (type == STT_SECTION || type == STT_FILE || sym.st_shndx >= sections.size()) continue;
            Symbol symbol{text(strings, sym.st_name), sym.st_value, sym.st_size, type == STT_FUNC};
            if (symbol.name.empty()) continue;
            table.by_section[text(names, sections[sym.st_shndx].sh_name)].push_back(std::move(symbol));
        }
    }
    // The entries of .fini_array: each a relocation of its section that
    // names the function, or a section and the function's offset in it.
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_RELA && section.sh_type != SHT_REL) continue;
        // For a relocation section sh_info is the index of the section it patches, which tells
        // whether these are .fini_array's.
        if (section.sh_info >= sections.size()) continue;
        const std::string target = text(names, sections[section.sh_info].sh_name);
        if (!IsFiniSection(target)) continue;
        const uint64_t entry = section.sh_type == SHT_RELA ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel);
        if (!within(section.sh_offset, section.sh_size) || section.sh_entsize != entry) {
            *error = "the relocations of its " + target + " lie outside it";
            return std::nullopt;
        }
        for (uint64_t at = 0; at + entry <= section.sh_size; at += entry) {
            Elf64_Rela rela{};
            // Elf64_Rel is Elf64_Rela without its last field, so copying 16 bytes for the one or
            // 24 for the other fills r_offset and r_info alike.
            std::memcpy(&rela, bytes.data() + section.sh_offset + at, entry);
            if (section.sh_type == SHT_REL) rela.r_addend = 0;
            Registration registration;
            registration.kind = Kind::kFini;
            registration.object = "(none)";
            // No code makes this registration, so the section stands in the place of the
            // registering function.
            registration.function = target;
            const uint64_t index = ELF64_R_SYM(rela.r_info);
            // An entry that cannot be resolved is still recorded, with the reason in unreadable,
            // so that it shows up in the result.
            if (index >= indexed.size()) {
                registration.unreadable = "destructor: an entry naming no symbol; ";
            } else if (indexed[index].first == indexed[index].second && !indexed[index].first.empty()) {
                // A section and the function's offset in it.
                const auto held = table.At(indexed[index].first, rela.r_addend);
                // The offset has to be the very start of a symbol. With f at 64 in .text, .text+64
                // gives f, while .text+70 is reported as no function.
                if (held && held->second == 0) registration.destructor = Demangle(held->first);
                else registration.unreadable = "destructor: no function at " + indexed[index].first + "+" +
                                               std::to_string(rela.r_addend) + "; ";
            } else {
                // The relocation names the function itself; an addend other than 0 stays visible,
                // as in f+8.
                registration.destructor = Demangle(indexed[index].first) +
                                          (rela.r_addend == 0 ? std::string() : "+" + std::to_string(rela.r_addend));
            }
            table.fini.push_back(std::move(registration));
        }
    }
    return table;
}

// One instruction of objdump's disassembly, its relocations beside it.
struct Relocation {
    // Offset in the section of the patched field, which lies inside the instruction rather than at
    // its start. RipTarget needs the distance from here to the instruction's end.
    uint64_t at = 0;
    std::string type;
    std::string symbol;
    int64_t addend = 0;
};

struct Instruction {
    uint64_t address = 0;
    std::string mnemonic;
    // In AT&T order, sources first and the destination last; Writes and Evaluate depend on that.
    std::vector<std::string> operands;
    // A direct branch's or call's target, in the function's section.
    std::optional<uint64_t> target;
    // The "# address <symbol+N>" objdump adds to a rip-relative operand it
    // resolved itself (a target in the same section, no relocation).
    std::string commented;
    std::vector<Relocation> relocations;
};

// The instructions stay in the order objdump prints them, by address, so the one before in code is
// the one that may fall through into the next.
struct Function {
    std::string name;
    std::string section;
    std::vector<Instruction> code;
};

// Parses the sign by itself and the digits as unsigned, so -0x18 gives -24 and ffffffffffffffff
// gives -1. Text without hex digits gives 0; callers that must tell it apart ask IsHex first.
int64_t Hex(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
    const uint64_t value = std::strtoull(std::string(text).c_str(), nullptr, 16);
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Takes lower case alone, as objdump prints numbers, and no 0x. Empty text is no number, which
// makes SplitSymbol keep a name ending in -0x whole.
bool IsHex(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "symbol-0x4" into its symbol and addend.
void SplitSymbol(const std::string& text, std::string* symbol, int64_t* addend) {
    // Looks for the last sign and accepts it only before 0x and hex digits: __tls_guard-0x4 gives
    // __tls_guard and -4, while a name such as a-b stays whole with addend 0.
    const size_t sign = text.find_last_of("+-");
    if (sign != std::string::npos && sign > 0 && text.compare(sign + 1, 2, "0x") == 0 &&
        IsHex(std::string_view(text).substr(sign + 3))) {
        *symbol = text.substr(0, sign);
        *addend = Hex(std::string_view(text).substr(sign));
        return;
    }
    *symbol = text;
    *addend = 0;
}

// Operands split at the commas outside parentheses.
std::vector<std::string> SplitOperands(const std::string& text) {
    // The commas inside a memory operand belong to it: 0x8(%rax,%rbx,4),%rdi gives two operands,
    // not four.
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Words objdump prints ahead of the mnemonic. The sequences for thread-local variables are padded
// with data16 and rex.W; taken as mnemonics, they would hide the lea and the call that Evaluate
// looks for.
bool IsPrefix(const std::string& word) {
    static const std::set<std::string> prefixes = {"data16", "rex", "rex.W", "rex.B", "rex.R", "rex.X", "rex.WB",
                                                   "rex.WR", "rex.WX", "rex.WRB", "rex.WXB", "rex.WRX", "rex.WRXB",
                                                   "notrack", "bnd", "lock", "rep", "repz", "repnz", "repe", "repne",
                                                   "cs", "ds", "es", "ss", "addr32"};
    return prefixes.count(word) != 0;
}

// Splits one line of objdump's text into mnemonic and operands. A direct branch gets a target and
// no operands; other instructions get operands and no target. The relocations are added later by
// ReadCode, from the lines that follow.
Instruction ParseInstruction(uint64_t address, const std::string& text) {
    Instruction instruction;
    instruction.address = address;
    std::string body = text;
    // The comment is cut off before the operands are split, or it would become part of the last
    // one. From "lea 0x10(%rip),%rax # 40 <foo+0x8>" it keeps foo+0x8.
    const size_t hash = body.find("# ");
    if (hash != std::string::npos) {
        const std::string comment = body.substr(hash + 2);
        body = body.substr(0, hash);
        const size_t open = comment.find('<');
        const size_t close = comment.rfind('>');
        if (open != std::string::npos && close != std::string::npos && close > open)
            instruction.commented = comment.substr(open + 1, close - open - 1);
    }
    std::istringstream words(body);
    std::string word;
    // Stops at the first word that is no prefix. A line of prefixes alone keeps the last of them
    // as its mnemonic, since a failed read leaves the word as it was.
    while (words >> word && IsPrefix(word)) {
    }
    instruction.mnemonic = word;
    std::string rest;
    std::getline(words, rest);
    rest = Trim(rest);
    // A direct branch or call: "target <symbol+N>".
    const size_t space = rest.find(' ');
    // Both the hex number and the < after it are needed, so that operands such as %rax or $0x8 are
    // not taken for a target.
    if (!rest.empty() && IsHex(rest.substr(0, space)) && space != std::string::npos && rest.compare(space + 1, 1, "<") == 0) {
        instruction.target = static_cast<uint64_t>(Hex(rest.substr(0, space)));
        return instruction;
    }
    for (const std::string& operand : SplitOperands(rest)) instruction.operands.push_back(Trim(operand));
    return instruction;
}

// Goes line by line and keeps the current section and the last function as its state. Headings
// start in the first column and instructions and relocations are indented, which is how they are
// told apart.
std::vector<Function> ReadCode(const std::string& disassembly) {
    std::vector<Function> functions;
    std::string section;
    std::istringstream lines(disassembly);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Disassembly of section ", 0) == 0) {
            // 23 is the length of the heading's fixed words; the colon at the end is then dropped.
            section = line.substr(23);
            if (!section.empty() && section.back() == ':') section.pop_back();
            continue;
        }
        if (line.empty()) continue;
        if (line[0] != ' ' && line[0] != '\t') {
            // "0000000000000000 <name>:"
            const size_t open = line.find(" <");
            if (open != std::string::npos && line.size() > open + 3 && line.compare(line.size() - 2, 2, ">:") == 0)
                functions.push_back({line.substr(open + 2, line.size() - open - 4), section, {}});
            continue;
        }
        // Indented lines before the first function have nothing to belong to.
        if (functions.empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string where = Trim(line.substr(0, colon));
        if (!IsHex(where)) continue;
        const std::string after = line.substr(colon + 1);
        // Relocation lines have the same "address:" start as instructions, but a space and the
        // type after the colon instead of a tab. They are tested first and joined to the
        // instruction read last, beneath which objdump prints them.
        if (after.rfind(" R_X86_64_", 0) == 0) {
            // "\t\t\t5e97: R_X86_64_TLSLD\t__tls_guard-0x4"
            const size_t tab = after.find('\t');
            if (tab == std::string::npos || functions.back().code.empty()) continue;
            Relocation relocation;
            relocation.at = static_cast<uint64_t>(Hex(where));
            relocation.type = Trim(after.substr(1, tab - 1));
            SplitSymbol(Trim(after.substr(tab + 1)), &relocation.symbol, &relocation.addend);
            functions.back().code.back().relocations.push_back(std::move(relocation));
            continue;
        }
        if (after.empty() || after[0] != '\t') continue;
        functions.back().code.push_back(ParseInstruction(static_cast<uint64_t>(Hex(where)), after.substr(1)));
    }
    return functions;
}

// The 64-bit register an operand names, or "" where it names none (or only
// part of one: a write there leaves the rest, which is not followed).
std::string Register64(const std::string& operand) {
    // A write to a 32-bit register clears the upper half, so %edi and %r8d count as the whole of
    // %rdi and %r8. Writes to 8 or 16 bits keep the rest, so %dil gives an empty name here and is
    // left to Overlaps.
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> m;
        for (const char* r : {"ax", "bx", "cx", "dx", "si", "di", "bp", "sp"}) {
            m[std::string("%r") + r] = std::string("%r") + r;
            m[std::string("%e") + r] = std::string("%r") + r;
        }
        for (int n = 8; n < 16; ++n) {
            const std::string r = "%r" + std::to_string(n);
            m[r] = r;
            m[r + "d"] = r;
        }
        return m;
    }();
    const auto found = names.find(operand);
    return found == names.end() ? std::string() : found->second;
}

// A frame slot an operand names ("-0x18(%rbp)"), as a place a value is
// kept in and read back from.
bool IsFrameSlot(const std::string& operand) {
    // A displacement is required: (%rsp) alone has exactly six characters and is not taken as a
    // slot.
    return operand.size() > 6 && (operand.compare(operand.size() - 6, 6, "(%rbp)") == 0 ||
                                  operand.compare(operand.size() - 6, 6, "(%rsp)") == 0);
}

// These go by the start of the mnemonic, so callq and jmpq count like call and jmp, and je or jne
// count as jumps but not as unconditional ones.
bool IsCall(const Instruction& instruction) { return instruction.mnemonic.rfind("call", 0) == 0; }
bool IsJump(const Instruction& instruction) { return instruction.mnemonic.rfind("j", 0) == 0; }
bool IsUnconditionalJump(const Instruction& instruction) { return instruction.mnemonic.rfind("jmp", 0) == 0; }

// The callee a call's relocation or target names.
std::string Callee(const Function& function, const Instruction& instruction) {
    // Covers direct calls and calls through the global offset table. One without such a
    // relocation, as through a register, gives an empty name, which matches no registrar and none
    // of the functions that do not return.
    for (const Relocation& relocation : instruction.relocations)
        if (relocation.type == "R_X86_64_PLT32" || relocation.type == "R_X86_64_PC32" ||
            relocation.type.find("GOTPCREL") != std::string::npos)
            return relocation.symbol;
    (void)function;
    return {};
}

// Takes the name as mangled: _ZSt20__throw_length_errorPKc fits by its start and by the __throw_
// within. A function missing here is taken to return, and what its caller had in the registers is
// then followed into the code after the call.
bool NeverReturns(const std::string& callee) {
    static const char* const kNames[] = {"__stack_chk_fail", "__cxa_throw", "_Unwind_Resume", "abort", "_exit",
                                         "__cxa_rethrow", "__cxa_bad_cast", "__cxa_bad_typeid", "exit",
                                         "__cxa_throw_bad_array_new_length", "__cxa_call_terminate"};
    for (const char* name : kNames)
        if (callee == name) return true;
    // std::__throw_* and the sanitizers' reports that end the process.
    return (callee.rfind("_ZSt", 0) == 0 && callee.find("__throw_") != std::string::npos) ||
           callee.rfind("__asan_report_", 0) == 0 ||
           (callee.rfind("__ubsan_handle_", 0) == 0 && callee.find("_abort") != std::string::npos);
}

// Says whether control can go on to the next instruction. A conditional jump can, so both of its
// ways are followed. Without the test for calls that do not return, a throwing branch would mix
// its register values into the code placed after it.
bool FallsThrough(const Function& function, const Instruction& instruction) {
    const std::string& m = instruction.mnemonic;
    if (m.rfind("ret", 0) == 0 || IsUnconditionalJump(instruction) || m == "ud2" || m == "hlt") return false;
    if (IsCall(instruction) && NeverReturns(Callee(function, instruction))) return false;
    return true;
}

// What a register or a slot holds at a point of the code: an address of a
// symbol (of the unit's own symbols, of a section at an offset, or of
// another unit's), a thread's copy of a thread-local symbol, null, or
// nothing that can be told.
struct Value {
    // The last three are halfway stages of a thread-local address: the module's block from
    // __tls_get_addr, the thread pointer, and a symbol's offset from it. Evaluate combines them;
    // one left over as a final result is reported as not an address.
    enum Kind { kUnknown, kNull, kAddress, kThreadLocal, kModuleBase, kThreadPointer, kThreadOffset } kind = kUnknown;
    std::string symbol;
    // The symbol's section where symbol names a section rather than one
    // of the unit's symbols.
    bool section = false;
    int64_t offset = 0;
    // The reason for an unknown value, for the report. It is no part of the ordering, so several
    // unknowns share one place in a set, and the first one's reason is kept.
    std::string why;

    bool operator<(const Value& other) const {
        return std::tie(kind, symbol, section, offset) < std::tie(other.kind, other.symbol, other.section, other.offset);
    }
};

// Answers what a register or frame slot holds at a point by searching backwards for the
// instructions that set it on each way there. It keeps references, so the function and the symbol
// table must outlive it.
class Tracer {
public:
    Tracer(const Function& function, const SymbolTable& symbols) : function_(function), symbols_(symbols) {
        for (size_t i = 0; i < function_.code.size(); ++i) {
            at_[function_.code[i].address] = i;
        }
        // A second pass, because a forward jump's target is not in at_ until the whole function
        // has been entered. A jump to outside the function is not recorded.
        for (size_t i = 0; i < function_.code.size(); ++i) {
            const Instruction& instruction = function_.code[i];
            if (IsJump(instruction) && instruction.target) {
                const auto to = at_.find(*instruction.target);
                if (to != at_.end()) jumps_to_[to->second].push_back(i);
            }
        }
    }

    // What place (a register or a frame slot) holds just before index.
    std::set<Value> Before(size_t index, const std::string& place) {
        // The instruction at index is not looked at itself. One element in the result means that
        // all the ways found agree; several mean that it depends on the way taken.
        std::set<Value> values;
        std::set<std::pair<size_t, std::string>> seen;
        Walk(index, place, &values, &seen, 0);
        return values;
    }

private:
    // Goes back over the predecessors from a list of pending instructions and ends each way at the
    // first one that writes the place. Where that one copies from another place, Evaluate starts a
    // nested walk for the source through Single.
    void Walk(size_t index, const std::string& place, std::set<Value>* values,
              std::set<std::pair<size_t, std::string>>* seen, int depth) {
        // The depth counts copies, not instructions: %rdi from %rax from a frame slot is two steps
        // down, however far apart they lie. Past 12 the value is given up as unknown.
        if (depth > 12 || values->size() > 4) {
            values->insert(Unknown("followed too far back"));
            return;
        }
        // A block that no jump reaches and nothing falls into, but the
        // function's entry, is a landing pad the unwinder enters after a
        // throw: no way from there ends in a registration.
        auto start = [&](size_t at) {
            // At the function's first instruction the place still holds what the caller left
            // there, which this function's code cannot tell.
            if (at == 0) values->insert(Unknown("not set in " + Demangle(function_.name)));
        };
        std::vector<size_t> pending = Predecessors(index);
        if (pending.empty()) start(index);
        while (!pending.empty()) {
            const size_t at = pending.back();
            pending.pop_back();
            // An instruction is visited once for each place sought, which ends the search in
            // loops. Nested walks share the set, so two registers copied to each other round a
            // loop end it as well.
            if (!seen->insert({at, place}).second) continue;
            const Instruction& instruction = function_.code[at];
            if (Writes(instruction, place)) {
                values->insert(Evaluate(at, place, seen, depth));
                continue;
            }
            const std::vector<size_t> earlier = Predecessors(at);
            if (earlier.empty()) start(at);
            pending.insert(pending.end(), earlier.begin(), earlier.end());
        }
        // Reached when the ways all ended in blocks nothing leads into or in steps already taken.
        // Callers thus get at least one value, with a reason.
        if (values->empty()) values->insert(Unknown("set on no way objdump shows into " + Demangle(function_.name)));
    }

    // The instruction before, if it can fall through, and the jumps to this one. An empty list
    // means the function's entry or a block that no visible code leads to.
    std::vector<size_t> Predecessors(size_t index) const {
        std::vector<size_t> out;
        if (index > 0 && FallsThrough(function_, function_.code[index - 1])) out.push_back(index - 1);
        const auto jumps = jumps_to_.find(index);
        if (jumps != jumps_to_.end()) out.insert(out.end(), jumps->second.begin(), jumps->second.end());
        return out;
    }

    static Value Unknown(std::string why) {
        Value value;
        value.why = std::move(why);
        return value;
    }

    static Value Of(Value::Kind kind, std::string symbol = {}, int64_t offset = 0) {
        Value value;
        value.kind = kind;
        value.symbol = std::move(symbol);
        value.offset = offset;
        return value;
    }

    // The thread's copy of the symbol an instruction's offset of a
    // thread-local block names (the local-dynamic and local-exec forms).
    std::optional<Value> ThreadLocalOffset(const Instruction& instruction) const {
        // The displacement in these forms is not relative to the instruction's end, so the addend
        // is the offset in the variable as it stands: x@dtpoff+8 gives x+8.
        for (const char* kind : {"DTPOFF", "TPOFF"})
            if (const Relocation* tls = RelocationOf(instruction, kind))
                return Of(Value::kThreadLocal, tls->symbol, tls->addend);
        return std::nullopt;
    }

    // Says whether an instruction changes the place. The general rule is that the last operand is
    // the one written; the cases before it are instructions that write nothing, write more than
    // that, or write registers their text does not show.
    bool Writes(const Instruction& instruction, const std::string& place) const {
        const std::string& m = instruction.mnemonic;
        // A call leaves what the callee keeps; rax is what it returns. (A
        // register the caller reads after the call is one the callee
        // keeps, for a caller compiled right: the callee may be one the
        // compiler knows keeps more than the calling convention says.)
        if (IsCall(instruction)) return place == "%rax";
        // Instructions printed without operands work on fixed registers: cqto and cltd fill %rdx
        // with the sign, cltq and cwtl widen %rax in place.
        if (instruction.operands.empty()) {
            if (m.rfind("cqto", 0) == 0 || m.rfind("cltd", 0) == 0) return place == "%rdx";
            if (m.rfind("cltq", 0) == 0 || m.rfind("cwtl", 0) == 0) return place == "%rax";
            if (m.rfind("stos", 0) == 0 || m.rfind("movs", 0) == 0 || m.rfind("scas", 0) == 0 ||
                m.rfind("cmps", 0) == 0)
                return place == "%rdi" || place == "%rsi" || place == "%rcx";
            return false;
        }
        // cmp, test and push read their last operand, so the rule for the last operand below must
        // not see them. Without this a test of %rdi before a call would pass for the place where
        // %rdi was set.
        if (m.rfind("cmp", 0) == 0 || m.rfind("test", 0) == 0 || m.rfind("push", 0) == 0 || m.rfind("bt", 0) == 0 ||
            m.rfind("nop", 0) == 0 || m.rfind("prefetch", 0) == 0 || IsJump(instruction))
            return false;
        if (m.rfind("xchg", 0) == 0 || m.rfind("xadd", 0) == 0 || m.rfind("cmpxchg", 0) == 0) {
            for (const std::string& operand : instruction.operands)
                if (Register64(operand) == place || operand == place) return true;
            return m.rfind("cmpxchg", 0) == 0 && place == "%rax";
        }
        // With one operand these leave their result in %rdx and %rax, which the text does not
        // name. imul with two or three operands writes its last one and is left to the rule below.
        if (m.rfind("mul", 0) == 0 || m.rfind("imul", 0) == 0 || m.rfind("div", 0) == 0 || m.rfind("idiv", 0) == 0) {
            if (instruction.operands.size() == 1 && (place == "%rax" || place == "%rdx")) return true;
        }
        const std::string& last = instruction.operands.back();
        if (last == place || Register64(last) == place) return true;
        // A write to part of the register (%dil, %di): what it holds then is
        // not followed.
        if (place.size() > 0 && place[0] == '%' && last.size() > 0 && last[0] == '%' && Overlaps(last, place)) return true;
        return false;
    }

    // Maps the 8 and 16-bit names to their register. A write to one ends the search there, and
    // since Evaluate has no case for it the value becomes unknown rather than an older, wrong one.
    static bool Overlaps(const std::string& part, const std::string& whole) {
        static const std::map<std::string, std::string> parts = {
            {"%al", "%rax"},  {"%ax", "%rax"},  {"%bl", "%rbx"},  {"%bx", "%rbx"},  {"%cl", "%rcx"},
            {"%cx", "%rcx"},  {"%dl", "%rdx"},  {"%dx", "%rdx"},  {"%sil", "%rsi"}, {"%si", "%rsi"},
            {"%dil", "%rdi"}, {"%di", "%rdi"},  {"%bpl", "%rbp"}, {"%bp", "%rbp"},  {"%r8b", "%r8"},
            {"%r8w", "%r8"},  {"%r9b", "%r9"},  {"%r9w", "%r9"},  {"%r10b", "%r10"}, {"%r10w", "%r10"},
            {"%r11b", "%r11"}, {"%r11w", "%r11"}, {"%r12b", "%r12"}, {"%r12w", "%r12"}, {"%r13b", "%r13"},
            {"%r13w", "%r13"}, {"%r14b", "%r14"}, {"%r14w", "%r14"}, {"%r15b", "%r15"}, {"%r15w", "%r15"}};
        const auto found = parts.find(part);
        return found != parts.end() && found->second == whole;
    }

    // Where a rip-relative operand of the instruction at index points.
    Value RipTarget(size_t index) const {
        const Instruction& instruction = function_.code[index];
        // The instruction ends where the next begins. After the function's last one there is none,
        // and 7 bytes are taken, the length of a lea of a rip-relative address into a 64-bit
        // register.
        const uint64_t end =
            index + 1 < function_.code.size() ? function_.code[index + 1].address : instruction.address + 7;
        // For a lea at 0x10 that ends at 0x17, with its field at 0x13 and the relocation
        // .bss+0x1c, the offset is 0x1c + (0x17 - 0x13) = 0x20. The usual addend of -4 in the same
        // way gives 0, the symbol's start.
        for (const Relocation& relocation : instruction.relocations) {
            if (relocation.type != "R_X86_64_PC32" && relocation.type != "R_X86_64_PLT32") continue;
            // The field's value is the target less the end of the
            // instruction: S + A - P, P the field's place.
            Value value = Of(Value::kAddress, relocation.symbol, relocation.addend + static_cast<int64_t>(end - relocation.at));
            // A name that begins with a dot is a section, and the offset then counts from the
            // section's start; Name looks up the symbol that lies there.
            value.section = !relocation.symbol.empty() && relocation.symbol[0] == '.';
            return value;
        }
        // With no relocation objdump has worked out the address itself, so its offset needs no
        // correction for the instruction's length.
        if (!instruction.commented.empty()) {
            Value value;
            value.kind = Value::kAddress;
            SplitSymbol(instruction.commented, &value.symbol, &value.offset);
            value.section = !value.symbol.empty() && value.symbol[0] == '.';
            return value;
        }
        return Unknown("an address objdump did not name");
    }

    const Relocation* RelocationOf(const Instruction& instruction, std::string_view kind) const {
        for (const Relocation& relocation : instruction.relocations)
            if (relocation.type.find(kind) != std::string::npos) return &relocation;
        return nullptr;
    }

    // Adding 0 leaves any value as it is. Another offset makes sense for an address or a
    // thread-local symbol; an unknown value keeps its own reason, and null or a halfway stage
    // becomes unknown.
    Value Offset(Value value, int64_t by) const {
        if (value.kind == Value::kAddress || value.kind == Value::kThreadLocal) value.offset += by;
        else if (by != 0 && value.kind != Value::kUnknown) return Unknown("an offset from a value that is no address");
        return value;
    }

    // The one value of a source that is copied or computed with. Where the ways disagree the
    // result is unknown, and the reason of an unknown among them is preferred to the general one.
    Value Single(size_t index, const std::string& place, std::set<std::pair<size_t, std::string>>* seen, int depth) {
        std::set<Value> values;
        Walk(index, place, &values, seen, depth + 1);
        if (values.size() == 1) return *values.begin();
        for (const Value& value : values)
            if (value.kind == Value::kUnknown) return value;
        return Unknown("one of several values on the ways to " + Demangle(function_.name));
    }

    // Works out what the instruction at index puts into place; Walk calls it where Writes said
    // yes. Sources are sought from the same index, so they are read as they were before the
    // instruction ran, which is what add %rax,%rdi needs for its own %rdi.
    Value Evaluate(size_t index, const std::string& place, std::set<std::pair<size_t, std::string>>* seen, int depth) {
        const Instruction& instruction = function_.code[index];
        const std::string& m = instruction.mnemonic;
        if (IsCall(instruction)) {
            const std::string callee = Callee(function_, instruction);
            // The lea just before the call passes the argument, and its relocation tells the form:
            // TLSGD names the variable itself, TLSLD asks for the module's block, to which a later
            // instruction adds the offset. The addend only allows for the instruction's end and is
            // dropped.
            if (callee == "__tls_get_addr" && index > 0) {
                const Instruction& argument = function_.code[index - 1];
                if (const Relocation* gd = RelocationOf(argument, "TLSGD")) return Of(Value::kThreadLocal, gd->symbol);
                if (RelocationOf(argument, "TLSLD") != nullptr) return Of(Value::kModuleBase);
            }
            return Unknown("returned by " + (callee.empty() ? std::string("a call") : Demangle(callee)));
        }
        const std::vector<std::string>& ops = instruction.operands;
        if (m.rfind("lea", 0) == 0 && ops.size() == 2 && Register64(ops[1]) == place) {
            const std::string& source = ops[0];
            if (source.find("(%rip)") != std::string::npos) return RipTarget(index);
            if (const std::optional<Value> tls = ThreadLocalOffset(instruction)) return *tls;
            // "disp(%reg)"
            const size_t open = source.find('(');
            if (open != std::string::npos && source.back() == ')' && source.find(',') == std::string::npos) {
                const std::string base = Register64(source.substr(open + 1, source.size() - open - 2));
                if (base.empty()) return Unknown("an address from " + source);
                // The displacement may be missing: 0x10(%rax) gives 16 and (%rax) gives 0.
                const int64_t displacement = open == 0 ? 0 : Hex(source.substr(0, open));
                return Offset(Single(index, base, seen, depth), displacement);
            }
            return Unknown("an address computed as " + source);
        }
        if (m.rfind("mov", 0) == 0 && ops.size() == 2 && (Register64(ops[1]) == place || ops[1] == place) &&
            (m == "mov" || m == "movq" || m == "movl")) {
            const std::string& source = ops[0];
            if (const std::string from = Register64(source); !from.empty()) return Single(index, from, seen, depth);
            if (source == "$0x0") return Of(Value::kNull);
            if (source.find("(%rip)") != std::string::npos) {
                // The load reads a slot of the global offset table. What counts is the slot's
                // content, the symbol's address or its offset from the thread pointer, so the
                // relocation's addend plays no part.
                for (const Relocation& relocation : instruction.relocations) {
                    if (relocation.type.find("GOTPCREL") != std::string::npos) return Of(Value::kAddress, relocation.symbol);
                    if (relocation.type == "R_X86_64_GOTTPOFF") return Of(Value::kThreadOffset, relocation.symbol);
                }
                return Unknown("read from memory at " + source);
            }
            // On x86-64 the word at %fs:0 holds the thread pointer's own value, so reading it
            // gives an address that offsets can be added to.
            if (source == "%fs:0x0") return Of(Value::kThreadPointer);
            // Code without optimisation stores a value to the frame and loads it again. The slot
            // becomes the place sought, and the mov that stored it is found as any other write.
            if (IsFrameSlot(source)) return Single(index, source, seen, depth);
            return Unknown("read from " + source);
        }
        // A register xored with itself is 0; Register64 makes the usual xor %edi,%edi count for
        // %rdi.
        if (m.rfind("xor", 0) == 0 && ops.size() == 2 && Register64(ops[0]) == place && Register64(ops[1]) == place)
            return Of(Value::kNull);
        if (m.rfind("add", 0) == 0 && ops.size() == 2 && Register64(ops[1]) == place) {
            // The local-dynamic form without optimisation: the module's block
            // and the symbol's offset in it.
            if (const std::optional<Value> tls = ThreadLocalOffset(instruction)) return *tls;
            // The initial-exec form: the thread pointer and the symbol's offset.
            const Value before = Single(index, place, seen, depth);
            // For mov x@gottpoff(%rip),%rax and then add %fs:0x0,%rax, the value before the add is
            // x's offset, and the sum is this thread's x. The test further down takes the same sum
            // with the two parts exchanged.
            if (ops[0] == "%fs:0x0" && before.kind == Value::kThreadOffset) return Of(Value::kThreadLocal, before.symbol);
            if (ops[0].rfind("$0x", 0) == 0) return Offset(before, Hex(ops[0].substr(1)));
            if (const std::string other = Register64(ops[0]); !other.empty()) {
                const Value added = Single(index, other, seen, depth);
                if (before.kind == Value::kThreadPointer && added.kind == Value::kThreadOffset)
                    return Of(Value::kThreadLocal, added.symbol);
            }
            return Unknown("computed by add " + ops[0]);
        }
        // Subtracting a constant is an offset the other way: an address 0x20 into a symbol less
        // 0x8 is 0x18 into it.
        if (m.rfind("sub", 0) == 0 && ops.size() == 2 && Register64(ops[1]) == place && ops[0].rfind("$0x", 0) == 0)
            return Offset(Single(index, place, seen, depth), -Hex(ops[0].substr(1)));
        return Unknown("computed by " + m + (ops.empty() ? std::string() : " " + ops[0]));
    }

    const Function& function_;
    const SymbolTable& symbols_;
    // From an instruction's address to its index in the code, to resolve jump targets.
    std::map<uint64_t, size_t> at_;
    // From an instruction's index to the indexes of the jumps that lead to it.
    std::map<size_t, std::vector<size_t>> jumps_to_;
};

// A value's name: the unit's symbol that holds the address where the
// relocation named a section.
std::string Name(const Value& value, const SymbolTable& symbols) {
    std::string symbol = value.symbol;
    int64_t offset = value.offset;
    if (value.section) {
        // With a symbol arr from 0x18 to 0x28 in .bss, .bss+0x20 becomes arr+8. An offset no
        // symbol holds keeps the section's name and says so, and still counts as a name.
        const auto held = symbols.At(value.symbol, value.offset);
        if (!held) return value.symbol + "+" + std::to_string(value.offset) + " (no symbol there)";
        symbol = held->first;
        offset = held->second;
    }
    // A negative number brings its own minus sign, so a plus is written for positive offsets
    // alone.
    return offset == 0 ? Demangle(symbol) : Demangle(symbol) + (offset > 0 ? "+" : "") + std::to_string(offset);
}

// The object a cleanup function (GCC's __tcf_N, made for an array of
// objects with destructors) destroys: of the data it addresses, the object
// most of its addresses lie in or end at. It destroys the elements from the
// last, so that its first address is often the array's end, which is where
// the next object begins: an object that ends at an address is preferred
// there to one that begins at it.
std::string CleanedUp(const std::vector<Function>& functions, const std::string& name, const SymbolTable& symbols,
                      std::string* destructor) {
    for (const Function& function : functions) {
        // ReadUnit passes the same string as name and as destructor, so the append further down
        // changes name too. That does no harm because name is not read again: the function returns
        // once the first match has been gone through.
        if (function.name != name) continue;
        struct Vote {
            int count = 0;
            int ends = 0;
        };
        std::map<std::string, Vote> votes;
        for (size_t i = 0; i < function.code.size(); ++i) {
            const Instruction& instruction = function.code[i];
            if (IsCall(instruction)) {
                const std::string callee = Callee(function, instruction);
                // The first destructor called is added to the text, as in "__tcf_0 destroying with
                // A::~A()", and the words " destroying " then keep later calls from adding
                // another.
                if (destructor->find(" destroying ") == std::string::npos && Demangle(callee).find("::~") != std::string::npos)
                    *destructor += " destroying with " + Demangle(callee);
                continue;
            }
            // Takes the instruction's end in the same way as RipTarget, with 7 bytes for the last
            // one.
            const uint64_t end =
                i + 1 < function.code.size() ? function.code[i + 1].address : instruction.address + 7;
            for (const Relocation& relocation : instruction.relocations) {
                if (relocation.type != "R_X86_64_PC32") continue;
                // The field holds the target less the instruction's end.
                const int64_t address = relocation.addend + static_cast<int64_t>(end - relocation.at);
                // A symbol named by the relocation gets the vote directly; no range needs to be
                // searched.
                if (relocation.symbol.empty() || relocation.symbol[0] != '.') {
                    ++votes[Demangle(relocation.symbol)].count;
                    continue;
                }
                // A section's data no symbol holds (a sanitizer's records of
                // the source) is none of the objects.
                const auto found = symbols.by_section.find(relocation.symbol);
                if (found == symbols.by_section.end()) continue;
                for (const Symbol& symbol : found->second) {
                    // Only data can be the object destroyed, so code that shares the section gets
                    // no vote.
                    if (symbol.function) continue;
                    const auto begin = static_cast<int64_t>(symbol.value);
                    const auto last = begin + static_cast<int64_t>(symbol.size);
                    // The size test keeps an empty symbol from counting its own start as its end.
                    // An address where one object ends and the next begins gives both a vote, and
                    // the first of them an end as well.
                    if (address == last && symbol.size > 0) {
                        ++votes[Demangle(symbol.name)].count;
                        ++votes[Demangle(symbol.name)].ends;
                    } else if (address >= begin && address < last) {
                        ++votes[Demangle(symbol.name)].count;
                    }
                }
            }
        }
        std::string object;
        Vote best;
        for (const auto& [candidate, vote] : votes) {
            // With a at 0 to 32 and b at 32 to 64, the single address 32 gives each one vote, and
            // a wins by its end. If both numbers are equal the first by name stays, since the map
            // is sorted and the comparison is strict.
            if (vote.count > best.count || (vote.count == best.count && vote.ends > best.ends)) {
                object = candidate;
                best = vote;
            }
        }
        return object;
    }
    return {};
}

}  // namespace

// The pattern must cover the whole text, and letters other than * stand for themselves. An empty
// pattern fits empty text alone.
bool Matches(const std::string& pattern, const std::string& text) {
    // Iterative glob with '*' alone.
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; its place and the text's are kept to come back
            // to.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // On a mismatch the last star takes one more letter and the rest is tried again. For
            // a*c and abcc the star grows to b and then to bc before the end fits. Earlier stars
            // need no retry, since a later one can make up any difference.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end may stand for nothing, but any other letter left over is a mismatch.
    return p == pattern.size();
}

// Returns an empty string when both tools can be used, else the reason for the first that cannot.
// The parsers depend on the exact layout of the GNU tools' text, so another tool of the same
// purpose is refused by the first words of its version.
std::string ToolsNotRead(const std::string& objdump, const std::string& readelf) {
    const std::pair<const std::string*, const char*> tools[] = {{&objdump, "GNU objdump"}, {&readelf, "GNU readelf"}};
    for (const auto& [tool, name] : tools) {
        const std::optional<std::string> version = Output({*tool, "--version"});
        if (!version) return *tool + " --version failed: the check reads " + name + "'s output";
        if (version->rfind(name, 0) != 0)
            return *tool + " is not " + name + " (" + version->substr(0, version->find('\n')) +
                   "), whose output the check reads";
    }
    return {};
}

// Collects the names of the compile units from the debug information. An empty result comes with
// error set; none, if given, is written where the dump worked but held no name, and is true when
// it held no entry at all.
std::vector<std::string> LinkedUnits(const std::string& readelf, const std::string& library, std::string* error,
                                     bool* none) {
    std::vector<std::string> names;
    // Depth 1 keeps the dump to the units' own entries, without the functions and types below
    // them.
    const std::optional<std::string> out = Output({readelf, "--debug-dump=info", "--dwarf-depth=1", library});
    if (!out) {
        *error = "readelf could not read " + library;
        return names;
    }
    std::istringstream lines(*out);
    std::string line;
    // True from a unit's heading until its name is read or another entry begins, so that the name
    // of something else is not taken for a unit's.
    bool in_unit = false;
    while (std::getline(lines, line)) {
        if (line.find("DW_TAG_compile_unit") != std::string::npos || line.find("DW_TAG_partial_unit") != std::string::npos) {
            in_unit = true;
            continue;
        }
        if (line.find("Abbrev Number:") != std::string::npos || line.find("Compilation Unit @") != std::string::npos) {
            if (line.find("DW_TAG_compile_unit") == std::string::npos) in_unit = false;
            continue;
        }
        if (in_unit && line.find("DW_AT_name") != std::string::npos) {
            // The last colon and space are sought because the line may hold earlier ones: in
            // "DW_AT_name : (indirect string, offset: 0x1f): a.cpp" the name follows the last.
            const size_t at = line.rfind(": ");
            if (at != std::string::npos) names.push_back(Trim(line.substr(at + 2)));
            in_unit = false;
        }
    }
    if (names.empty()) {
        *error = library + " holds no debug information naming the units it was linked from";
        if (none != nullptr) *none = out->find("DW_TAG_") == std::string::npos;
    }
    return names;
}

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kStatic: return "static";
        case Kind::kThread: return "thread-local";
        case Kind::kAtExit: return "atexit";
        case Kind::kOnExit: return "on_exit";
        case Kind::kAtQuickExit: return "at_quick_exit";
        case Kind::kFini: return "fini_array";
    }
    // Reached for a value that is none of the enumerators.
    return "?";
}

// The result may be partial: path is set in any case, and error or unsupported tells why the rest
// is missing. Registrations already found stay in place even where error is set at the end.
Unit ReadUnit(const std::string& objdump, const std::string& readelf, const std::string& path) {
    Unit unit;
    unit.path = path;
    std::optional<SymbolTable> symbols = ReadSymbols(path, &unit.error, &unit.unsupported);
    if (!symbols) return unit;
    std::string no_units;
    // A unit without debug information is still worth reading, so this error goes to a string of
    // its own and not to unit.error.
    unit.compile_units = LinkedUnits(readelf, path, &no_units);
    // The .fini_array entries need no disassembly, so they are kept before the early return below.
    unit.registrations = symbols->fini;
    if (symbols->registrars.empty()) return unit;
    // -r puts the relocations among the instructions, the one source of callee names. Without the
    // raw bytes the text after the address starts with the mnemonic, or a prefix, as
    // ParseInstruction expects.
    const std::optional<std::string> disassembly = Output({objdump, "-dr", "--no-show-raw-insn", path});
    if (!disassembly) {
        unit.error = "objdump could not disassemble it";
        return unit;
    }
    const std::vector<Function> functions = ReadCode(*disassembly);
    std::set<std::string> called;
    for (const Function& function : functions) {
        // Made at the function's first registering call, since most functions have none and the
        // tables of jumps would be built for nothing.
        std::unique_ptr<Tracer> tracer;
        for (size_t i = 0; i < function.code.size(); ++i) {
            const Instruction& instruction = function.code[i];
            // A registration at the very end of a function may be a tail call, a jmp to atexit
            // instead of a call, so plain jumps are looked at too.
            if (!IsCall(instruction) && !IsUnconditionalJump(instruction)) continue;
            const std::string callee = Callee(function, instruction);
            const Registrar* registrar = RegistrarNamed(callee);
            if (registrar == nullptr) continue;
            // Noted before the arguments are traced: a call counts as read even if its arguments
            // turn out unreadable.
            called.insert(callee);
            if (!tracer) tracer = std::make_unique<Tracer>(function, *symbols);
            Registration registration;
            registration.kind = registrar->kind;
            registration.function = Demangle(function.name);
            registration.object = "(none)";
            // Stores a name only for exactly one value that is an address, a thread-local or null.
            // In other cases it adds the reason to unreadable and leaves the name as it was;
            // destructor and object can both add theirs.
            auto told = [&](const std::set<Value>& values, std::string* name, const char* what) {
                if (values.size() != 1) {
                    registration.unreadable += std::string(what) + ": one of several values; ";
                    return;
                }
                const Value& value = *values.begin();
                switch (value.kind) {
                    case Value::kAddress: *name = Name(value, *symbols); return;
                    case Value::kThreadLocal: *name = Name(value, *symbols); return;
                    case Value::kNull: *name = "(none)"; return;
                    default:
                        registration.unreadable += std::string(what) + ": " +
                                                   (value.why.empty() ? std::string("not an address") : value.why) + "; ";
                }
            };
            // The x86-64 calling convention of System V passes the first argument in %rdi and the
            // second in %rsi, here the function to run and what it is given.
            told(tracer->Before(i, "%rdi"), &registration.destructor, "destructor");
            if (registrar->names_an_object) told(tracer->Before(i, "%rsi"), &registration.object, "object");
            if (registration.destructor.rfind("__tcf_", 0) == 0) {
                std::string cleaned = CleanedUp(functions, registration.destructor, *symbols, &registration.destructor);
                // Such a cleanup function is usually registered with a null argument, so the
                // object comes from its code. One that the call did name is kept.
                if (registration.object == "(none)" && !cleaned.empty()) registration.object = cleaned;
            }
            unit.registrations.push_back(std::move(registration));
        }
    }
    // A unit that refers to one registers with it: where no call was read,
    // the code is of a form the check does not read.
    for (const std::string& name : symbols->registrars) {
        // One failure is enough to mark the unit, so the loop stops at the first name, in sorted
        // order, that no call was read for.
        if (called.count(name) != 0) continue;
        unit.error = "it refers to " + name + ", but no call of it was read in " + objdump +
                     "'s disassembly of it";
        break;
    }
    return unit;
}

}  // namespace kx_exit
