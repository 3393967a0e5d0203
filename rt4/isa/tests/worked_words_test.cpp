// Whole words as the program generators build them, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "kxrt4_isa/nmu_formats.hpp"

namespace kxrt4_isa {
namespace {

// Stops the build of a word at the first refused value, as a generator does.
#define TRY(expr)                                         \
    do {                                                  \
        if (InstStatus status_ = (expr); !status_.ok()) { \
            return status_.error();                       \
        }                                                 \
    } while (0)

// One row of the table: how to build a word, the exact bits it must have and the format it must
// belong to. The build is a function because a setter can refuse a value, and the row then hands
// the error to the test in place of a word.
struct Worked {
    const char* what;
    std::function<InstResult<NmuInst>()> build;
    uint64_t expected;
    FormatId format;
};

// In the expected words the unit sits in bits 59..63, the flag in bit 58 and the opcode below it
// from bit 52. Unit 10 with the flag and opcode 3f gives 0x5000 | 0x0400 | 0x03F0 = 0x57F0 as the
// top sixteen bits. A row that doesn't call set_unit keeps its template's unit, such as 4 in
// 0x2011.
const Worked kWorked[] = {
    {"Any_01 with the largest count",
     []() -> InstResult<NmuInst> {
         NmuInst w = Any_01::template_word();
         // The count is stored minus one, which is how 65536 fits sixteen bits as 0xFFFF. Bit 48
         // of the expected word comes from the template.
         TRY(Any_01::set_bits_16_31(w, 65536));
         return w;
     },
     0x20110000FFFF0000, FormatId::Any_01},
    {"Any_01 at opcode 05 with a power-of-two count",
     []() -> InstResult<NmuInst> {
         NmuInst w = Any_01::template_word();
         TRY(Any_01::set_bits_0_15(w, 0x1234));
         TRY(Any_01::set_bits_16_31(w, 64));
         TRY(Any_01::set_bits_32_47(w, 0xBEEF));
         Any_01::set_bits_48_49(w, 2);
         // The count setter leaves this bit alone: 65536 in the row above is a power of two as
         // well, yet its word has bit 50 clear. The builder has to set it.
         Any_01::set_bit_50(w, true);
         // Bits 54..55 lie inside the opcode digits, so writing 1 there adds 4 and turns 01 into
         // 05.
         Any_01::set_bits_54_55(w, 1);
         return w;
     },
     0x2056BEEF003F1234, FormatId::Any_01},
    {"Any_02 at opcode 06 on its template unit",
     []() -> InstResult<NmuInst> {
         NmuInst w = Any_02::template_word();
         // All three fields are stored minus one: 4096 becomes 0xFFF, 2 becomes 1 and 3 becomes 2.
         TRY(Any_02::set_bits_0_11(w, 4096));
         TRY(Any_02::set_bits_16_27(w, 2));
         TRY(Any_02::set_bits_32_45(w, 3));
         Any_02::set_bits_54_55(w, 1);
         return w;
     },
     0x2060000200010FFF, FormatId::Any_02},
    {"Any_03 at opcode 07",
     []() -> InstResult<NmuInst> {
         NmuInst w = Any_03::template_word();
         // Unlike the fields of Any_02, these are stored as given, so 1, 2 and 3 appear unchanged
         // in the word.
         TRY(Any_03::set_bits_0_15(w, 1));
         TRY(Any_03::set_bits_16_31(w, 2));
         TRY(Any_03::set_bits_32_47(w, 3));
         Any_03::set_bits_54_55(w, 1);
         return w;
     },
     0x2070000300020001, FormatId::Any_03},
    {"Any_04 as emitted",
     []() -> InstResult<NmuInst> {
         NmuInst w = Any_04::template_word();
         // This sets bit 32 only; bit 16 of the expected word is a template default.
         TRY(Any_04::set_bits_32_36(w, 1));
         return w;
     },
     0x2040000100010000, FormatId::Any_04},
    {"Any_3f at the start of a load step",
     []() -> InstResult<NmuInst> {
         NmuInst w = Any_3f::template_word();
         TRY(Any_3f::set_bits_0_51(w, 0));
         w.set_unit(8);
         return w;
     },
     0x43F0000000000000, FormatId::Any_3f},
    {"Any_3f at the end of a store step",
     []() -> InstResult<NmuInst> {
         NmuInst w = Any_3f::template_word();
         TRY(Any_3f::set_bits_0_51(w, 1));
         w.set_unit(10);
         w.set_flag(true);
         return w;
     },
     0x57F0000000000001, FormatId::Any_3f},
    {"Load_15 at the lowest offset",
     []() -> InstResult<NmuInst> {
         NmuInst w = Load_15::template_word();
         // The offset is signed and stored in units of 32: -0x80000000 / 32 is -0x4000000, the
         // lowest 27-bit value, with the pattern 0x4000000. The 3 in bits 32..33 is the
         // template's.
         TRY(Load_15::set_bits_0_26(w, -0x80000000LL));
         w.set_unit(8);
         return w;
     },
     0x4150000304000000, FormatId::Load_15},
    {"Load_15 ending a load step",
     []() -> InstResult<NmuInst> {
         NmuInst w = Load_15::template_word();
         // The highest offset is one unit below 2^31: 0x7FFFFFE0 / 32 = 0x3FFFFFF.
         TRY(Load_15::set_bits_0_26(w, 0x7FFFFFE0));
         Load_15::set_bits_32_33(w, 1);
         // This field holds half the value, so 6 is stored as 3. Together with 1 in bits 32..33
         // and 5 in bits 38..40 it makes 0x14D.
         TRY(Load_15::set_bits_34_36(w, 6));
         Load_15::set_bits_38_40(w, 5);
         Load_15::set_bits_50_51(w, 2);
         w.set_unit(8);
         w.set_flag(true);
         return w;
     },
     0x4558014D03FFFFFF, FormatId::Load_15},
    {"Store_15 ending a store step",
     []() -> InstResult<NmuInst> {
         NmuInst w = Store_15::template_word();
         // One unit below zero, -32 / 32 = -1, fills all 27 bits and gives 0x7FFFFFF without
         // spilling into bit 27.
         TRY(Store_15::set_bits_0_26(w, -32));
         Store_15::set_bits_32_33(w, 0);
         // Halved to 7, the largest value three bits can hold.
         TRY(Store_15::set_bits_34_36(w, 14));
         Store_15::set_bit_37(w, true);
         Store_15::set_bits_38_40(w, 3);
         w.set_unit(10);
         w.set_flag(true);
         return w;
     },
     0x555400FC07FFFFFF, FormatId::Store_15},
    {"LoadStore_12 with the largest scaled length",
     []() -> InstResult<NmuInst> {
         NmuInst w = LoadStore_12::template_word();
         // The length is divided by 32 and then stored minus one: 0x1000000 / 32 - 1 = 0x7FFFF,
         // which fills all 19 bits.
         TRY(LoadStore_12::set_bits_32_50(w, 0x1000000));
         return w;
     },
     0x4127FFFF00000000, FormatId::LoadStore_12},
    {"Group4_14 at the top of its minus-one field",
     []() -> InstResult<NmuInst> {
         NmuInst w = Group4_14::template_word();
         // 5 is stored as 4, which is bit 42. Bits 47 and 50 of the expected word are template
         // defaults of the two plus-two fields tested in the next row.
         TRY(Group4_14::set_bits_40_42(w, 5));
         return w;
     },
     0x2144840000000000, FormatId::Group4_14},
    {"Group4_14 with its plus-two fields at both ends",
     []() -> InstResult<NmuInst> {
         NmuInst w = Group4_14::template_word();
         // These fields are stored plus two, so -2 becomes 0 and clears the template's bit 47,
         // while 4 becomes 6 and sets bits 50 and 51.
         TRY(Group4_14::set_bits_46_48(w, -2));
         TRY(Group4_14::set_bits_49_51(w, 4));
         return w;
     },
     0x214C000000000000, FormatId::Group4_14},
    {"TransLayout_11 ending a layout step",
     []() -> InstResult<NmuInst> {
         NmuInst w = TransLayout_11::template_word();
         // Zero must be accepted by these four setters, which can refuse a value. The setters
         // after them return no status and so need no TRY.
         TRY(TransLayout_11::set_bits_4_7(w, 0));
         TRY(TransLayout_11::set_bits_8_11(w, 0));
         TRY(TransLayout_11::set_bits_12_14(w, 0));
         TRY(TransLayout_11::set_bits_16_18(w, 0));
         TransLayout_11::set_bits_0_2(w, 4);
         TransLayout_11::set_bits_20_22(w, 7);
         TransLayout_11::set_bits_24_25(w, 3);
         TransLayout_11::set_bits_28_30(w, 2);
         TransLayout_11::set_bits_40_41(w, 1);
         TransLayout_11::set_bits_44_46(w, 4);
         TransLayout_11::set_bits_48_50(w, 3);
         w.set_unit(14);
         w.set_flag(true);
         return w;
     },
     0x7513410023700004, FormatId::TransLayout_11},
    {"Aae_14 ending a resize step",
     []() -> InstResult<NmuInst> {
         NmuInst w = Aae_14::template_word();
         // Both pads are signed bytes: -1 is stored as 0xFF and must not spill into its neighbour,
         // where 127 is stored as 0x7F.
         TRY(Aae_14::set_bits_0_7(w, -1));
         TRY(Aae_14::set_bits_8_15(w, 127));
         Aae_14::set_bit_16(w, true);
         Aae_14::set_bit_19(w, true);
         Aae_14::set_bit_23(w, true);
         w.set_unit(22);
         w.set_flag(true);
         return w;
     },
     0xB540000000897FFF, FormatId::Aae_14},
    {"Aae_10 with 3 in its minus-two bit",
     []() -> InstResult<NmuInst> {
         NmuInst w = Aae_10::template_word();
         // A single bit that stands for 2 or 3: the value is stored minus two, so 3 sets it.
         TRY(Aae_10::set_bit_0(w, 3));
         return w;
     },
     0x0900000000000001, FormatId::Aae_10},
    {"Aae_11 with negative nine-bit fields",
     []() -> InstResult<NmuInst> {
         NmuInst w = Aae_11::template_word();
         TRY(Aae_11::set_bits_0_15(w, 640));
         TRY(Aae_11::set_bits_16_31(w, 480));
         // Nine-bit two's complement: -256 is 0x100 and -1 is 0x1FF. Bit 41 between the two fields
         // stays clear, which gives 0x7FD00 in the upper half.
         TRY(Aae_11::set_bits_32_40(w, -256));
         TRY(Aae_11::set_bits_42_50(w, -1));
         return w;
     },
     0x0917FD0001E00280, FormatId::Aae_11},
    {"Ctrl_00 waiting for a resize unit",
     []() -> InstResult<NmuInst> {
         NmuInst w = Ctrl_00::template_word();
         // A wait for unit n is bit n of the word, here bit 1. The word itself stays on the
         // template's unit 31.
         Ctrl_00::set_wait_unit_1(w, true);
         return w;
     },
     0xF800000000000002, FormatId::Ctrl_00},
    {"Ctrl_00 waiting for the load unit",
     []() -> InstResult<NmuInst> {
         NmuInst w = Ctrl_00::template_word();
         Ctrl_00::set_wait_unit_8(w, true);
         return w;
     },
     0xF800000000000100, FormatId::Ctrl_00},
    {"Ctrl_00 waiting for the store unit",
     []() -> InstResult<NmuInst> {
         NmuInst w = Ctrl_00::template_word();
         Ctrl_00::set_wait_unit_10(w, true);
         return w;
     },
     0xF800000000000400, FormatId::Ctrl_00},
    {"Ctrl_00 waiting for every layout unit",
     []() -> InstResult<NmuInst> {
         NmuInst w = Ctrl_00::template_word();
         // Waits combine in one word: bits 0, 2, 14, 16, 18 and 21 add up to 0x254005.
         Ctrl_00::set_wait_unit_0(w, true);
         Ctrl_00::set_wait_unit_2(w, true);
         Ctrl_00::set_wait_unit_14(w, true);
         Ctrl_00::set_wait_unit_16(w, true);
         Ctrl_00::set_wait_unit_18(w, true);
         Ctrl_00::set_wait_unit_21(w, true);
         return w;
     },
     0xF800000000254005, FormatId::Ctrl_00},
    {"Ctrl_03 as emitted",
     []() -> InstResult<NmuInst> {
         NmuInst w = Ctrl_03::template_word();
         // With the flag set, this is the same word as the builders' kFillerWord.
         w.set_flag(true);
         return w;
     },
     0xFC30000000000000, FormatId::Ctrl_03},
    {"Ctrl_04 with both opcode operand bits",
     []() -> InstResult<NmuInst> {
         NmuInst w = Ctrl_04::template_word();
         // The value is stored divided by four, so 12 sets both bits. They are the upper two bits
         // of the opcode field, which turns 0xF8 into 0xFB.
         TRY(Ctrl_04::set_bits_56_57(w, 12));
         return w;
     },
     0xFB40000000000000, FormatId::Ctrl_04},
    {"Ctrl_0c at its largest scaled field",
     []() -> InstResult<NmuInst> {
         NmuInst w = Ctrl_0c::template_word();
         // Also stored divided by four: 0x1FFFC / 4 = 0x7FFF, all fifteen bits.
         TRY(Ctrl_0c::set_bits_32_46(w, 0x1FFFC));
         return w;
     },
     0xF8C07FFF00000000, FormatId::Ctrl_0c},
};

// Checks each row in both directions: the build must give the expected bits, and the finished word
// must be recognised and accepted as its format.
TEST(WorkedWords, BuildBitForBitAndBelongToTheirFormat) {
    for (const Worked& worked : kWorked) {
        SCOPED_TRACE(worked.what);
        const InstResult<NmuInst> built = worked.build();
        // This has to be an ASSERT, since value() is read right after it. A refused build
        // therefore ends the whole test and the later rows don't run, while a mismatch below lets
        // the loop go on.
        ASSERT_TRUE(built.ok()) << built.error().to_string();
        EXPECT_EQ(built.value().word(), worked.expected) << std::hex << built.value().word();
        EXPECT_TRUE(matches(worked.format, built.value()));
        EXPECT_TRUE(from_word_as(worked.format, built.value()).ok());
    }
}

// Takes one offset a single step past the limit and checks that the caller gets that setter's own
// error, with its line number.
TEST(WorkedWords, ARefusedFieldEndsTheBuildWithItsLine) {
    auto build = [](int64_t offset) -> InstResult<NmuInst> {
        NmuInst w = Load_15::template_word();
        TRY(Load_15::set_bits_0_26(w, offset));
        TRY(Load_15::set_bits_34_36(w, 2));
        return w;
    };
    EXPECT_TRUE(build(-0x80000000LL).ok());
    // -0x80000020 / 32 = -0x4000001, one below the lowest 27-bit value. TRY returns at once, so
    // the setter for bits 34..36 isn't reached.
    const InstResult<NmuInst> refused = build(-0x80000020LL);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "Bad inst in line = 13646");
}

TEST(WorkedWords, CheckProgramOfTheControlUnit) {
    // For each of bits 0..15, the template with that bit set, then the plain
    // template: 32 words, each a Ctrl_0f instruction.
    std::vector<uint64_t> program;
    for (int k = 0; k < 16; ++k) {
        // Word 2k carries bit k and word 2k + 1 is plain, so index 30 holds k = 15, which is
        // 0x8000.
        program.push_back(Ctrl_0f::template_word().word() | (uint64_t{1} << k));
        program.push_back(Ctrl_0f::template_word().word());
    }
    ASSERT_EQ(program.size(), 32u);
    EXPECT_EQ(program[0], 0xF8F0000000000001u);
    EXPECT_EQ(program[30], 0xF8F0000000008000u);
    for (uint64_t word : program) {
        const InstResult<NmuInst> checked = Ctrl_0f::from_word(NmuInst(word));
        ASSERT_TRUE(checked.ok()) << std::hex << word;
        // The bits set in the low half must not show up in the separate field at bit 32.
        EXPECT_FALSE(Ctrl_0f::get_bit_32(checked.value()));
    }
}

// Getters undo the storage rule of their field, so these are the values a builder gets when it
// leaves a field unset, not the raw bits.
TEST(WorkedWords, TemplateDefaultsReadBack) {
    const NmuInst load28 = Load_28::template_word();
    EXPECT_EQ(Load_28::get_bits_0_7(load28), 128u);
    for (uint64_t value : {Load_28::get_bits_8_15(load28), Load_28::get_bits_16_23(load28),
                           Load_28::get_bits_24_31(load28), Load_28::get_bits_32_39(load28),
                           Load_28::get_bits_40_47(load28)}) {
        EXPECT_EQ(value, 120u);
    }
    EXPECT_EQ(Load_28::get_bits_48_51(load28), 8u);
    const NmuInst load27 = Load_27::template_word();
    for (uint64_t value : {Load_27::get_bits_0_3(load27), Load_27::get_bits_6_9(load27),
                           Load_27::get_bits_12_15(load27), Load_27::get_bits_18_21(load27),
                           Load_27::get_bits_24_27(load27)}) {
        EXPECT_EQ(value, 3u);
    }
    EXPECT_EQ(Load_27::get_bit_50(load27), 1u);
    // The raw bit is 0 and the getter adds the two back.
    EXPECT_EQ(Aae_10::get_bit_0(Aae_10::template_word()), 2u);
    // Raw 0 reads as (0 + 1) * 32 = 32.
    EXPECT_EQ(LoadStore_12::get_bits_32_50(LoadStore_12::template_word()), 32u);
    // Raw 2 reads as 0, so this plus-two field is neutral by default although its bits aren't
    // zero.
    EXPECT_EQ(Group4_14::get_bits_46_48(Group4_14::template_word()), 0);
}

}  // namespace
}  // namespace kxrt4_isa
