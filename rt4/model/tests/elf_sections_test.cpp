/*
 * Looks symbols up by name in the ELF objects of a model and checks the answers and the exact
 * error texts. The ACU object yields offsets into .rodata and byte ranges of .text, each guarded
 * against underflow, overflow and overrun; the DSP object yields plain addresses. Every lookup
 * must also give a clear error when its object is absent. The section sets are views over the byte
 * vectors they were parsed from, so those vectors have to outlive them.
 */
#include "elf_sections.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "elf_writer.h"

namespace kxrt4_model {
namespace {

using testing::ElfWriter;

struct Objects {
    std::vector<uint8_t> acu, dsp;
};

ElfObject Parse(const std::vector<uint8_t>& bytes) {
    auto parsed = ElfObject::Parse(bytes);
    if (!parsed.object) ADD_FAILURE() << parsed.error;
    return std::move(*parsed.object);
}

std::vector<uint8_t> AcuObject() {
    ElfWriter w;
    std::vector<uint8_t> text(0x110);
    // Each byte holds the low 8 bits of its own offset, so a returned range shows where it was
    // taken from.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i);
    w.sections.push_back({".text", 1, 6, 0x4000, text, 16});
    w.sections.push_back({".rodata", 1, 2, 0x1000, std::vector<uint8_t>(0x100), 8});
    w.symbols.push_back({"table", 0x1040, 4, 0x11, ".rodata"});
    w.symbols.push_back({"below_rodata", 0x0FF0, 4, 0x11, ".rodata"});
    // .text is 0x110 bytes long, so 16 bytes at offset 0x100 end exactly at its end, and the 32 of
    // the next symbol run 16 bytes over.
    w.symbols.push_back({"code16", 0x4100, 16, 0x12, ".text"});
    w.symbols.push_back({"code32", 0x4100, 32, 0x12, ".text"});
    w.symbols.push_back({"below_text", 0x3FF0, 4, 0x12, ".text"});
    // Offset 0x100 plus this size wraps around to 0xEF, which would look in range next to 0x110.
    // The addition itself must therefore be checked for overflow.
    w.symbols.push_back({"huge", 0x4100, UINT64_MAX - 0x10, 0x12, ".text"});
    return w.Write();
}

std::vector<uint8_t> DspObject() {
    ElfWriter w;
    w.machine = 94;  // Xtensa
    w.is64 = false;
    w.sections.push_back({".text", 1, 6, 0x10000, std::vector<uint8_t>(64), 4});
    w.symbols.push_back({"conv2", 0x10010, 8, 0x12, ".text"});
    w.symbols.push_back({"conv", 0x10020, 8, 0x12, ".text"});
    return w.Write();
}

class ElfSectionsTest : public ::testing::Test {
protected:
    // The byte vectors must stay declared above the section sets: members are built in this order
    // and destroyed in reverse, so the views never outlive their bytes.
    std::vector<uint8_t> acu_bytes = AcuObject();
    std::vector<uint8_t> dsp_bytes = DspObject();
    ModelElfSections with_dsp = ModelElfSections::FromObjects(Parse(acu_bytes), std::nullopt, Parse(dsp_bytes));
    ModelElfSections acu_only = ModelElfSections::FromObjects(Parse(acu_bytes), std::nullopt, std::nullopt);
};

TEST_F(ElfSectionsTest, AcuSymbolOffsetIsRelativeToRodata) {
    auto found = AcuSymbolOffset(with_dsp, "table");
    ASSERT_TRUE(found.value) << found.error;
    // The symbol's address less the section's: 0x1040 - 0x1000. A symbol at 0x0FF0 would go below
    // zero and is reported as an error.
    EXPECT_EQ(*found.value, 0x40u);
    EXPECT_EQ(AcuSymbolOffset(with_dsp, "below_rodata").error, "ACU Symbol data range overflowing_sub");
    EXPECT_EQ(AcuSymbolOffset(with_dsp, "missing").error, "None symbol in ACU elf file");
}

TEST_F(ElfSectionsTest, AcuSymbolBytesStayInsideText) {
    struct Case {
        const char* name;
        const char* error;
    };
    // Each failing check has its own text, so the case proves which one fired, not merely that the
    // lookup failed.
    const Case cases[] = {
        {"code32", "ACU Symbol data out of range"},
        {"below_text", "ACU Symbol data range overflowing_sub"},
        {"huge", "ACU Symbol data range overflowing_add"},
        {"nothing", "None symbol in ACU elf file"},
    };
    for (const Case& c : cases) {
        auto r = AcuSymbolBytes(with_dsp, c.name);
        EXPECT_FALSE(r.value) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
    auto r = AcuSymbolBytes(with_dsp, "code16");
    ASSERT_TRUE(r.value) << r.error;
    ASSERT_EQ(r.value->size(), 16u);
    EXPECT_EQ((*r.value)[0], 0x00);  // byte 0x100 of .text
    // The result is a view into .text, not a copy.
    EXPECT_EQ(r.value->data(), with_dsp.acu_text.bytes.data() + 0x100);
}

TEST_F(ElfSectionsTest, DspLookupMatchesWholeNamesInTableOrder) {
    auto conv = DspSymbolAddress(with_dsp, "conv");
    ASSERT_TRUE(conv.value);
    EXPECT_EQ(*conv.value, 0x10020u);
    auto conv2 = DspSymbolAddress(with_dsp, "conv2");
    ASSERT_TRUE(conv2.value);
    EXPECT_EQ(*conv2.value, 0x10010u);
    // This is a prefix of both names in the table and must match neither.
    auto con = DspSymbolAddress(with_dsp, "con");
    EXPECT_FALSE(con.value);
    EXPECT_EQ(con.error, "Cannot find symbol with name of con");
}

TEST_F(ElfSectionsTest, MissingObjectsAnswerForEveryName) {
    // The missing object is noticed before the name matters, so even an empty name gets the same
    // answer.
    for (const char* name : {"conv", "", "anything"}) {
        EXPECT_EQ(DspSymbolAddress(acu_only, name).error, "There is none DSP Elf section in kxm file");
        EXPECT_EQ(SpuSymbolAddress(acu_only, name).error, "There is none SPU Elf section in kxm file");
    }
}

// A symbol whose name lies outside its string table is malformed model data:
// the lookup passes over it instead of stopping the process.
TEST(ElfSectionsUnreadableTest, UnreadableSymbolNameIsSkipped) {
    auto bytes = DspObject();
    const ElfObject original = Parse(bytes);
    const ElfSection* symtab = original.FindSection(".symtab");
    ASSERT_NE(symtab, nullptr);
    const uint64_t name_field = symtab->offset + 16;  // entry 1 of a 32-bit table
    // The name offset is the first field of an entry. Its low bytes become 0xFFFF, or 65535, far
    // beyond this small string table. Entry 0 is the null symbol, so the damaged one is conv2.
    bytes[name_field] = 0xFF;
    bytes[name_field + 1] = 0xFF;
    const auto acu = AcuObject();  // the parsed objects view these bytes
    ModelElfSections sections = ModelElfSections::FromObjects(Parse(acu), std::nullopt, Parse(bytes));
    ASSERT_FALSE(sections.dsp->Symbols()[1].name_readable);
    // conv comes after the damaged entry, so finding it shows that the walk goes on past the
    // unreadable name.
    auto conv = DspSymbolAddress(sections, "conv");
    ASSERT_TRUE(conv.value) << conv.error;
    EXPECT_EQ(*conv.value, 0x10020u);
    EXPECT_EQ(DspSymbolAddress(sections, "conv2").error, "Cannot find symbol with name of conv2");
}

TEST(ElfIdentityTest, LaterIdentitiesHaveLargerIdsAndThisProcess) {
    const ElfIdentity first = NewElfIdentity();
    const ElfIdentity second = NewElfIdentity();
    EXPECT_EQ(first.pid, getpid());
    EXPECT_EQ(second.pid, first.pid);
    // Ids grow strictly, so two identities made in the same process differ even if their
    // timestamps are equal.
    EXPECT_GT(second.id, first.id);
    EXPECT_GT(first.timestamp, 1600000000u);
}

}  // namespace
}  // namespace kxrt4_model
