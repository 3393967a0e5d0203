// Field setters and getters: bounds, encodings, error lines and the bits a
// setter may touch.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "named_fields.hpp"

namespace kxrt4_isa {
namespace {

using testing::find_named_field;
using testing::named_fields;
using testing::NamedField;

// A background of set and clear bits, so a setter that writes outside its
// field, or writes on failure, shows.
constexpr uint64_t kBackground = 0xA5C3'96E1'5A3C'691Eull;

struct Probe {
    int64_t value;
    const char* why;
};

// The values just outside and just inside the accepted set of a checked field.
std::vector<Probe> refused_values(const FieldSpec& f) {
    const int64_t step = int64_t{1} << f.shift;
    std::vector<Probe> values = {{f.min - step, "below the minimum"}, {f.max + step, "above the maximum"}};
    if (f.min - 1 != f.min - step) values.push_back({f.min - 1, "one below the minimum"});
    if (f.shift > 0) {
        values.push_back({f.min + step / 2, "not a multiple of the scale"});
        values.push_back({f.max - 1, "not a multiple of the scale"});
    }
    return values;
}

TEST(FieldBounds, EveryCheckedFieldAcceptsItsRangeAndRefusesItsNeighbours) {
    for (const NamedField& field : named_fields()) {
        const FieldSpec& f = *field.spec;
        if (!is_checked(f.encoding)) continue;
        SCOPED_TRACE(field.qualified_name());
        for (int64_t value : {f.min, f.max, f.default_value}) {
            NmuInst word(kBackground);
            ASSERT_TRUE(field.set(word, value).ok()) << value;
            EXPECT_EQ(field.get(word), value);
            EXPECT_EQ((word.word() ^ kBackground) & ~f.mask(), 0u) << "bits outside the field changed";
        }
        for (const Probe& probe : refused_values(f)) {
            NmuInst word(kBackground);
            const InstStatus status = field.set(word, probe.value);
            ASSERT_FALSE(status.ok()) << probe.value << " " << probe.why;
            EXPECT_EQ(status.error().line(), f.line);
            EXPECT_EQ(word.word(), kBackground) << "a refused value changed the word";
        }
    }
}

TEST(FieldBounds, UnsignedFieldsRefuseNegativeArguments) {
    // -1 reaches an unsigned setter as 2^64 - 1; it must not wrap into range.
    for (const NamedField& field : named_fields()) {
        const FieldSpec& f = *field.spec;
        if (!is_checked(f.encoding) || takes_signed(f.encoding)) continue;
        SCOPED_TRACE(field.qualified_name());
        for (int64_t value : {int64_t{-1}, int64_t{-2}, INT64_MIN}) {
            NmuInst word(kBackground);
            const InstStatus status = field.set(word, value);
            ASSERT_FALSE(status.ok()) << value;
            EXPECT_EQ(status.error().line(), f.line);
            EXPECT_EQ(word.word(), kBackground);
        }
    }
}

TEST(FieldRoundTrip, RandomAcceptedValuesReadBackAndStayInTheirBits) {
    std::mt19937_64 random(21);
    for (const NamedField& field : named_fields()) {
        const FieldSpec& f = *field.spec;
        SCOPED_TRACE(field.qualified_name());
        const int64_t step = int64_t{1} << f.shift;
        const uint64_t choices = static_cast<uint64_t>((f.max - f.min) / step) + 1;
        for (int i = 0; i < 64; ++i) {
            const int64_t value = f.min + static_cast<int64_t>(random() % choices) * step;
            NmuInst word(random());
            const uint64_t before = word.word();
            ASSERT_TRUE(field.set(word, value).ok()) << value;
            EXPECT_EQ(field.get(word), value);
            EXPECT_EQ((word.word() ^ before) & ~f.mask(), 0u);
        }
    }
}

// Values and lines the Parts name, with the bits the field must hold.
struct EdgeCase {
    const char* field;
    int64_t value;
    uint32_t line;    // 0: accepted
    uint64_t stored;  // the field's raw bits when accepted
};

constexpr EdgeCase kEdgeCases[] = {
    {"Any_01::bits_16_31", 0, 2691, 0},
    {"Any_01::bits_16_31", 1, 0, 0},
    {"Any_01::bits_16_31", 65536, 0, 0xFFFF},
    {"Any_01::bits_16_31", 65537, 2691, 0},
    {"Any_02::bits_32_45", 16384, 0, 0x3FFF},
    {"Any_02::bits_32_45", 16385, 3697, 0},
    {"LoadStore_12::bits_32_50", 0, 10122, 0},
    {"LoadStore_12::bits_32_50", 16, 10122, 0},
    {"LoadStore_12::bits_32_50", 32, 0, 0},
    {"LoadStore_12::bits_32_50", 0x1000000, 0, 0x7FFFF},
    {"LoadStore_12::bits_32_50", 0x1000020, 10122, 0},
    {"LoadStore_13::bits_0_25", 0x7FFFFFE0, 0, 0x3FFFFFF},
    {"LoadStore_13::bits_0_25", 0x80000000, 10547, 0},
    {"LoadStore_13::bits_26_51", 0x7FFFFFE0, 0, 0x3FFFFFF},
    {"LoadStore_13::bits_26_51", 0x80000000, 10560, 0},
    {"LoadStore_16::bits_0_13", 0x1FFF80, 0, 0x3FFF},
    {"LoadStore_16::bits_0_13", 64, 11339, 0},
    {"Load_06::bits_32_33", 4, 0, 3},
    {"Load_06::bits_32_33", 5, 13192, 0},
    {"Load_06::bits_32_33", 0, 13192, 0},
    {"Load_15::bits_0_26", -0x80000000LL, 0, 0x4000000},
    {"Load_15::bits_0_26", 0x7FFFFFE0, 0, 0x3FFFFFF},
    {"Load_15::bits_0_26", -32, 0, 0x7FFFFFF},
    {"Load_15::bits_0_26", 0x80000000LL, 13646, 0},
    {"Load_15::bits_0_26", -0x80000020LL, 13646, 0},
    {"Load_15::bits_0_26", -16, 13646, 0},
    {"Load_15::bits_27_31", -16, 0, 0x10},
    {"Load_15::bits_27_31", 16, 13695, 0},
    {"Load_15::bits_34_36", 14, 0, 7},
    {"Load_15::bits_34_36", 1, 13659, 0},
    {"Load_15::bits_34_36", 16, 13659, 0},
    {"Store_15::bits_0_26", -0x80000000LL, 0, 0x4000000},
    {"Store_15::bits_0_26", -0x80000020LL, 23252, 0},
    {"Store_15::bits_34_36", 1, 23265, 0},
    {"Store_15::bits_34_36", 16, 23265, 0},
    {"Store_17::bits_0_15", -0x8000, 0, 0x8000},
    {"Store_17::bits_0_15", 0x8000, 24210, 0},
    {"Group4_14::bits_40_42", 5, 0, 4},
    {"Group4_14::bits_40_42", 6, 31731, 0},
    {"Group4_14::bits_43_45", 6, 31744, 0},
    {"Group4_14::bits_46_48", -2, 0, 0},
    {"Group4_14::bits_46_48", 4, 0, 6},
    {"Group4_14::bits_46_48", -3, 31705, 0},
    {"Group4_14::bits_46_48", 5, 31705, 0},
    {"Group4_14::bits_49_51", 5, 31718, 0},
    {"Aae_10::bit_0", 2, 0, 0},
    {"Aae_10::bit_0", 3, 0, 1},
    {"Aae_10::bit_0", 0, 39785, 0},
    {"Aae_10::bit_0", 1, 39785, 0},
    {"Aae_10::bit_0", 4, 39785, 0},
    {"Aae_11::bits_32_40", -256, 0, 0x100},
    {"Aae_11::bits_32_40", 255, 0, 0xFF},
    {"Aae_11::bits_32_40", -257, 41572, 0},
    {"Aae_11::bits_42_50", -257, 41559, 0},
    {"Aae_11::bits_42_50", 256, 41559, 0},
    {"Group7_11::bits_0_7", 0, 45177, 0},
    {"Group7_11::bits_8_15", 0, 45164, 0},
    {"Group7_11::bits_16_23", 0, 45138, 0},
    {"Group7_11::bits_24_31", 0, 45151, 0},
    {"Group7_11::bits_24_31", 256, 0, 0xFF},
    {"Ctrl_04::bits_56_57", 12, 0, 3},
    {"Ctrl_04::bits_56_57", 2, 53219, 0},
    {"Ctrl_04::bits_56_57", 16, 53219, 0},
    {"Ctrl_05::bits_56_57", 8, 0, 2},
    {"Ctrl_05::bits_56_57", 2, 53529, 0},
    {"Ctrl_08::bits_56_57", 4, 0, 1},
    {"Ctrl_08::bits_56_57", 16, 54525, 0},
    {"Ctrl_09::bits_56_57", 0, 0, 0},
    {"Ctrl_09::bits_56_57", 2, 54835, 0},
    {"Ctrl_0c::bits_32_46", 0x1FFFC, 0, 0x7FFF},
    {"Ctrl_0c::bits_32_46", 0x1FFFE, 55811, 0},
    {"Ctrl_0c::bits_32_46", 0x20000, 55811, 0},
    {"Any_3f::bits_0_51", 0xFFFFFFFFFFFFF, 0, 0xFFFFFFFFFFFFF},
    {"Any_3f::bits_0_51", 0x10000000000000, 8649, 0},
    {"LoadStore_1f::bits_0_31", 0x100000000, 11770, 0},
};

TEST(FieldBounds, ValuesNamedForTheFormats) {
    for (const EdgeCase& edge : kEdgeCases) {
        SCOPED_TRACE(::testing::Message() << edge.field << " = " << edge.value);
        const NamedField* field = find_named_field(edge.field);
        ASSERT_NE(field, nullptr);
        NmuInst word(kBackground);
        const InstStatus status = field->set(word, edge.value);
        if (edge.line != 0) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().line(), edge.line);
            EXPECT_EQ(word.word(), kBackground);
        } else {
            ASSERT_TRUE(status.ok());
            EXPECT_EQ(field->spec->raw(word), edge.stored);
            EXPECT_EQ(field->get(word), edge.value);
        }
    }
}

TEST(FieldSetters, TypedSettersTakeTheirNaturalArguments) {
    // The named functions as a generator calls them, without the test adapter.
    NmuInst word = Load_15::template_word();
    ASSERT_TRUE(Load_15::set_bits_0_26(word, -64).ok());
    EXPECT_EQ(Load_15::get_bits_0_26(word), -64);
    const InstStatus refused = Any_01::set_bits_16_31(word, uint64_t{0});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "Bad inst in line = 2691");

    NmuInst wait = Ctrl_00::template_word();
    Ctrl_00::set_wait_unit_24(wait, true);
    EXPECT_TRUE(Ctrl_00::get_wait_unit_24(wait));
    EXPECT_FALSE(Ctrl_00::get_wait_unit_23(wait));
    static_assert(std::is_same_v<decltype(Ctrl_00::set_wait_unit_24(wait, true)), void>);
    static_assert(std::is_same_v<decltype(Load_31::set_bits_0_3(wait, 1u)), void>);
    static_assert(std::is_same_v<decltype(Load_15::get_bits_0_26(wait)), int64_t>);
    static_assert(std::is_same_v<decltype(LoadStore_12::get_bits_32_50(wait)), uint64_t>);
}

TEST(FieldSetters, UncheckedSettersWriteOnlyTheirBits) {
    // Flags store 1 for true and 0 for false, enumerations their value's low
    // bits; nothing else of the word moves.
    for (const NamedField& field : named_fields()) {
        const FieldSpec& f = *field.spec;
        if (is_checked(f.encoding)) continue;
        SCOPED_TRACE(field.qualified_name());
        for (uint64_t background : {uint64_t{0}, ~uint64_t{0}, kBackground}) {
            for (int64_t value : {int64_t{0}, f.max, int64_t{1}}) {
                NmuInst word(background);
                ASSERT_TRUE(field.set(word, value).ok());
                EXPECT_EQ(f.raw(word), static_cast<uint64_t>(value));
                EXPECT_EQ(field.get(word), value);
                EXPECT_EQ((word.word() ^ background) & ~f.mask(), 0u);
            }
        }
    }
    NmuInst word;
    Any_01::set_bit_50(word, true);
    EXPECT_EQ(word.word(), uint64_t{1} << 50);
    Any_01::set_bits_48_49(word, 0x6u);  // an enumeration keeps only its own bits
    EXPECT_EQ(word.word(), (uint64_t{1} << 50) | (uint64_t{2} << 48));
}

TEST(HeaderFields, UnitAndFlagAreUncheckedAndMasked) {
    NmuInst word(0x0123456789ABCDEFull);
    word.set_unit(33);
    EXPECT_EQ(word.unit(), 1u);
    EXPECT_EQ(word.word(), (uint64_t{1} << 59) | (0x0123456789ABCDEFull & ~(uint64_t{0x1F} << 59)));
    word.set_unit(31);
    EXPECT_EQ(word.unit(), 31u);
    word.set_flag(true);
    EXPECT_TRUE(word.flag());
    EXPECT_EQ(word.word() >> 58 & 1, 1u);
    word.set_flag(false);
    EXPECT_FALSE(word.flag());
    EXPECT_EQ(word.word() & ~(uint64_t{1} << 58), (0x0123456789ABCDEFull & ~(uint64_t{0x1F} << 59)) | (uint64_t{31} << 59));
}

TEST(HeaderFields, OpcodeAndOperandsAreCheckedWithTheirLines) {
    struct Case {
        bool opcode;
        uint64_t value;
        uint32_t line;  // 0: accepted
    };
    constexpr Case kCases[] = {
        {true, 0, 0},
        {true, 63, 0},
        {true, 64, 601},
        {true, ~uint64_t{0}, 601},
        {false, 0, 0},
        {false, (uint64_t{1} << 52) - 1, 0},
        {false, uint64_t{1} << 52, 624},
        {false, ~uint64_t{0}, 624},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << (c.opcode ? "opcode " : "operands ") << c.value);
        NmuInst word(kBackground);
        const InstStatus status = c.opcode ? word.set_opcode(c.value) : word.set_operands(c.value);
        if (c.line != 0) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().line(), c.line);
            EXPECT_EQ(word.word(), kBackground);
        } else {
            ASSERT_TRUE(status.ok());
            EXPECT_EQ(c.opcode ? word.opcode() : word.operands(), c.value);
            const uint64_t mask = c.opcode ? uint64_t{0x3F} << 52 : (uint64_t{1} << 52) - 1;
            EXPECT_EQ((word.word() ^ kBackground) & ~mask, 0u);
        }
    }
}

TEST(InstErrorText, DisplayIsTheLineAfterTheFixedText) {
    for (uint32_t line : {601u, 1208u, 2691u, 56496u, 0u, 4294967295u}) {
        const InstError error(line);
        EXPECT_EQ(error.to_string(), "Bad inst in line = " + std::to_string(line));
        EXPECT_EQ(error.with_causes(), error.to_string()) << "a setter's error has no causes";
    }
}

TEST(Parity, IsTheXorOfAllBits) {
    struct Case {
        uint64_t word;
        uint32_t parity;
    };
    constexpr Case kCases[] = {
        {0, 0},
        {0x2000000000000000, 1},
        {~uint64_t{0}, 0},
        {1, 1},
        {0x8000000000000001, 0},
        {0xF800000000254005, 1},  // 5 unit bits and 6 wait bits
        {0x7FFFFFFFFFFFFFFF, 1},
    };
    for (const Case& c : kCases) EXPECT_EQ(parity(NmuInst(c.word)), c.parity) << std::hex << c.word;
}

}  // namespace
}  // namespace kxrt4_isa
