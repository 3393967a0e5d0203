/*
 * Builds small ELF objects in memory, parses them and compares what the reader reports with what
 * was written, for 32 and 64 bits and both byte orders. The system's readelf serves as a second
 * opinion on the fixtures themselves. The remaining tests damage a valid object by cutting it, by
 * scattering random bytes or by patching chosen header fields, and expect a refusal or views that
 * stay inside the input. A parsed object refers to the caller's bytes, so these must stay alive
 * while it is used.
 */
#include "elf_reader.h"

#include <gtest/gtest.h>

#include "child_process.h"
#include "elf_writer.h"
#include "test_dir.h"

namespace kxrt4_model {
namespace {

using testing::ElfWriter;

ElfWriter SampleObject(bool is64, bool little) {
    ElfWriter w;
    w.is64 = is64;
    w.little_endian = little;
    w.sections.push_back({".text", 1, 6, 0x1000, std::vector<uint8_t>(0x40, 0xAA), 16});
    w.sections.push_back({".rodata", 1, 2, 0x2000, {1, 2, 3, 4, 5, 6, 7, 8}, 8});
    // Type 8 is the ELF no-bits type: the section has a size of 32 but occupies no bytes in the
    // file, so the reader must return an empty span for it.
    w.sections.push_back({".bss", 8, 3, 0x3000, std::vector<uint8_t>(32), 8});
    // ELF requires local symbols ahead of global ones, so this entry stays first.
    w.symbols.push_back({"local_helper", 0x1010, 4, 0x02, ".text"});
    // This name comes before its own prefix conv, so a lookup that compared prefixes would stop at
    // the wrong symbol.
    w.symbols.push_back({"conv2", 0x1020, 16, 0x12, ".text"});
    w.symbols.push_back({"conv", 0x1030, 8, 0x12, ".text"});
    w.symbols.push_back({"weights", 0x2004, 4, 0x11, ".rodata"});
    w.dynamic_symbols.push_back({"external_fn", 0, 0, 0x12, ""});
    w.dynamic_relocations.push_back({0x2000, 1027, 0, 0x1020});
    // Symbol index 1 is external_fn, because index 0 is the null symbol. The negative addend
    // checks that the sign survives, above all in the 32-bit layouts.
    w.dynamic_relocations.push_back({0x2008, 257, 1, -8});
    return w;
}

struct Layout {
    bool is64;
    bool little;
};

class ElfLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(ElfLayoutTest, ReadsSectionsSymbolsAndDynamicRelocations) {
    const auto bytes = SampleObject(GetParam().is64, GetParam().little).Write();
    auto parsed = ElfObject::Parse(bytes);
    ASSERT_TRUE(parsed.object) << parsed.error;
    const ElfObject& o = *parsed.object;
    EXPECT_EQ(o.Is64(), GetParam().is64);
    EXPECT_EQ(o.LittleEndian(), GetParam().little);
    // 183 is the ELF machine number of AArch64; the fixture sets none, so it comes from the writer
    // in all four layouts.
    EXPECT_EQ(o.Machine(), 183);

    const ElfSection* text = o.FindSection(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->address, 0x1000u);
    ASSERT_EQ(text->bytes.size(), 0x40u);
    EXPECT_EQ(text->bytes[0], 0xAA);
    const ElfSection* bss = o.FindSection(".bss");
    ASSERT_NE(bss, nullptr);
    EXPECT_EQ(bss->size, 32u);
    EXPECT_TRUE(bss->bytes.empty());
    EXPECT_EQ(o.FindSection(".data"), nullptr);

    ASSERT_EQ(o.Symbols().size(), 5u);  // the null symbol first
    const ElfSymbol* conv = o.FindSymbol("conv");
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->value, 0x1030u);
    EXPECT_EQ(conv->size, 8u);
    // A prefix of existing names must not match.
    EXPECT_EQ(o.FindSymbol("con"), nullptr);
    ASSERT_NE(o.FindSymbol("weights"), nullptr);
    EXPECT_EQ(o.FindSymbol("weights")->value, 0x2004u);

    ASSERT_EQ(o.DynamicSymbols().size(), 2u);
    EXPECT_EQ(o.DynamicSymbols()[1].name, "external_fn");
    const auto relocations = o.DynamicRelocations();
    ASSERT_EQ(relocations.size(), 2u);
    EXPECT_EQ(relocations[0].offset, 0x2000u);
    EXPECT_EQ(relocations[1].symbol, 1u);
    EXPECT_EQ(relocations[1].addend, -8);
    // A 32-bit relocation keeps its type in the low 8 bits of the info word, so 1027 (0x403) reads
    // back as 3. A 64-bit one has room for the full number.
    EXPECT_EQ(relocations[0].type, GetParam().is64 ? 1027u : 1027u & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, ElfLayoutTest,
                         ::testing::Values(Layout{true, true}, Layout{true, false}, Layout{false, true},
                                           Layout{false, false}),
                         [](const auto& info) {
                             // The suffix names the layout, as in Elf64Little. GoogleTest needs
                             // these names to be unique and free of spaces and punctuation.
                             return std::string(info.param.is64 ? "Elf64" : "Elf32") + (info.param.little ? "Little" : "Big");
                         });

// The fixtures must be objects a standard tool reads as we do.
TEST(ElfWriterTest, ReadelfAgreesWithTheFixture) {
    testing::TestDir dir;
    for (bool is64 : {true, false}) {
        const std::string path = dir.File(is64 ? "sample64.elf" : "sample32.elf");
        ASSERT_TRUE(testing::WriteFile(path, SampleObject(is64, true).Write()));
        // The -W option keeps readelf from shortening long lines, so that the names below can be
        // searched for whole.
        const std::string out = kx_test::RunForOutput({"readelf", {"readelf", "-W", "-S", "-s", "-r", path}}).output;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        for (const char* name : {".text", ".rodata", ".bss", ".symtab", ".rela.dyn", "conv2", "weights",
                                 "external_fn", "local_helper"})
            EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
        EXPECT_NE(out.find("contains 2 entries"), std::string::npos) << out;
    }
    const std::string path = dir.File("big_endian.elf");
    ASSERT_TRUE(testing::WriteFile(path, SampleObject(true, false).Write()));
    const std::string out = kx_test::RunForOutput({"readelf", {"readelf", "-W", "-h", "-s", path}}).output;
    EXPECT_NE(out.find("big endian"), std::string::npos) << out;
    EXPECT_NE(out.find("conv2"), std::string::npos) << out;
}

// Every truncation of a valid object is refused or read within its bytes.
TEST(ElfReaderTest, TruncatedObjectsNeverReadPastTheSpan) {
    const auto full = SampleObject(true, true).Write();
    // The step of 7 tries lengths 0, 7, 14 and so on. Anything shorter than the 64-byte header
    // must be refused; beyond that both outcomes are fine, as long as no read leaves the vector,
    // which holds exactly n bytes.
    for (size_t n = 0; n < full.size(); n += 7) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        auto parsed = ElfObject::Parse(cut);
        if (n < 64) {
            EXPECT_FALSE(parsed.object) << n;
        }
    }
}

// Corrupted bytes anywhere give an error or an object whose views stay
// inside the input (the sanitizer build checks every read).
TEST(ElfReaderTest, CorruptedObjectsStayInsideTheSpan) {
    for (bool is64 : {true, false}) {
        const auto good = SampleObject(is64, true).Write();
        // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
        uint64_t state = 12345;
        for (int round = 0; round < 3000; ++round) {
            auto bytes = good;
            for (int k = 0; k < 4; ++k) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                // The position comes from bits 33 and up and the value from bits 24 to 31, so the
                // two don't share bits. Positions may coincide, so a round changes at most four
                // bytes.
                bytes[(state >> 33) % bytes.size()] = static_cast<uint8_t>(state >> 24);
            }
            auto parsed = ElfObject::Parse(bytes);
            if (!parsed.object) continue;
            const uint8_t* begin = bytes.data();
            const uint8_t* end = begin + bytes.size();
            for (const ElfSection& sec : parsed.object->Sections()) {
                // An empty span need not point into the input, as with a no-bits section, so its
                // address says nothing.
                if (sec.bytes.empty()) continue;
                EXPECT_GE(sec.bytes.data(), begin);
                EXPECT_LE(sec.bytes.data() + sec.bytes.size(), end);
            }
            for (const ElfSymbol& sym : parsed.object->Symbols()) {
                if (sym.name.empty()) continue;
                EXPECT_GE(reinterpret_cast<const uint8_t*>(sym.name.data()), begin);
                EXPECT_LE(reinterpret_cast<const uint8_t*>(sym.name.data() + sym.name.size()), end);
            }
        }
    }
}

TEST(ElfReaderTest, RefusesMalformedHeaders) {
    const auto good = SampleObject(true, true).Write();
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Offsets follow the 64-bit header. Byte 47 is the top byte of the little-endian section
    // header offset, so 0x7F there makes it enormous. Byte 62 is the low byte of the name table
    // index, and 0x40 asks for section 64, which this small object does not have.
    const Case cases[] = {
        {"magic", 1, 'X'},
        {"class", 4, 7},
        {"byte order", 5, 9},
        {"section header offset beyond the object", 47, 0x7F},
        {"section name table index", 62, 0x40},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        bytes[c.offset] = c.value;
        auto parsed = ElfObject::Parse(bytes);
        EXPECT_FALSE(parsed.object) << c.what;
        EXPECT_FALSE(parsed.error.empty()) << c.what;
    }
}

TEST(ElfReaderTest, RefusesASectionReachingPastTheObject) {
    ElfWriter w;
    w.sections.push_back({".text", 1, 6, 0x1000, std::vector<uint8_t>(16, 1), 8});
    auto bytes = w.Write();
    auto parsed = ElfObject::Parse(bytes);
    ASSERT_TRUE(parsed.object);
    // Grow the size field of section 1 (.text) past the end.
    const uint64_t shoff = bytes[40] | uint64_t{bytes[41]} << 8 | uint64_t{bytes[42]} << 16;
    // Headers are 64 bytes and the size field starts at 32 within one. Setting its fourth byte
    // turns 0x10 into 0x10000010, far past the end, while the rest of the object stays valid.
    bytes[shoff + 64 + 32 + 3] = 0x10;
    parsed = ElfObject::Parse(bytes);
    EXPECT_FALSE(parsed.object);
    EXPECT_NE(parsed.error.find("out of range"), std::string::npos) << parsed.error;
}

// The symbol and relocation walks step by the file's 64-bit sh_entsize: an
// entry size near 2^64 used to wrap the position back before the section,
// and one beyond the section read past it. Both are refused now.
TEST(ElfReaderTest, TableWalksStayInsideTheirSections) {
    const auto good = SampleObject(true, true).Write();
    auto parsed = ElfObject::Parse(good);
    ASSERT_TRUE(parsed.object);
    uint64_t shoff = 0;
    for (int i = 0; i < 8; ++i) shoff |= uint64_t{good[40 + i]} << (8 * i);
    // Gives the file position of a section's entry size, at 56 within its 64-byte header. It
    // relies on the parsed sections keeping the order of the header table, null section included.
    // 0 means not found, which the loop checks before writing.
    auto entsize_field = [&](const char* name) {
        const auto& sections = parsed.object->Sections();
        for (size_t i = 0; i < sections.size(); ++i)
            if (sections[i].name == name) return shoff + 64 * i + 56;
        return uint64_t{0};
    };
    struct Case {
        const char* table;
        uint64_t entry_size;
    };
    // The cases cover three kinds: sizes near 2^64, where adding 2^64 - 24 equals stepping back
    // one 24-byte entry; sizes below the 24 bytes an entry needs; and 2^20, larger than the whole
    // section.
    const Case cases[] = {
        {".symtab", ~uint64_t{0} - 7}, {".symtab", ~uint64_t{0}}, {".symtab", 8}, {".symtab", 1u << 20},
        {".dynsym", ~uint64_t{0} - 23}, {".rela.dyn", ~uint64_t{0} - 23}, {".rela.dyn", 16}, {".rela.dyn", 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.entry_size));
        auto bytes = good;
        const uint64_t at = entsize_field(c.table);
        ASSERT_NE(at, 0u);
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(c.entry_size >> (8 * i));
        auto broken = ElfObject::Parse(bytes);
        EXPECT_FALSE(broken.object);
        EXPECT_NE(broken.error.find("bad entry size"), std::string::npos) << broken.error;
    }
    // A larger entry size that fits the section steps over whole entries.
    auto bytes = good;
    const uint64_t at = entsize_field(".symtab");
    // Writing one byte is enough, since the old size 24 has zeros above it. Five symbols take 120
    // bytes, so steps of 48 land on 0, 48 and 96, and the last entry ends exactly at 120.
    bytes[at] = 48;
    auto stepped = ElfObject::Parse(bytes);
    ASSERT_TRUE(stepped.object) << stepped.error;
    EXPECT_EQ(stepped.object->Symbols().size(), 3u);  // entries 0, 2 and 4 of five
}

}  // namespace
}  // namespace kxrt4_model
