// The format table against the facts that stand apart from its rows: the
// template words, the unit groups, the list of definition lines, and the
// natural ranges of the encodings.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "named_fields.hpp"

namespace kxrt4_isa {
namespace {

using testing::header_word;
using testing::named_fields_of;
using testing::NamedField;

// Each template is rebuilt from its unit, opcode and one setter call per named field. A template
// bit that none of these accounts for, or a default that lands in the wrong bits, therefore shows
// up as a mismatch.
TEST(FormatTable, EveryTemplateIsItsHeaderWithTheFieldDefaults) {
    // Built through the named setters, then read back through the getters.
    for (const FormatSpec& format : kFormats) {
        SCOPED_TRACE(format.name);
        NmuInst word = header_word(format);
        for (const NamedField* field : named_fields_of(format.id)) {
            // A refused default leaves the word incomplete, so the test stops here instead of
            // comparing it.
            ASSERT_TRUE(field->set(word, field->spec->default_value).ok()) << field->spec->name;
        }
        EXPECT_EQ(word.word(), format.template_word) << std::hex << word.word();
        const NmuInst templ(format.template_word);
        // The flag is bit 58, between the opcode and the unit, and no template may carry it.
        EXPECT_FALSE(templ.flag());
        for (const NamedField* field : named_fields_of(format.id)) {
            EXPECT_EQ(field->get(templ), field->spec->default_value) << field->spec->name;
        }
    }
}

TEST(FormatTable, TemplateFunctionsGiveTheTableWords) {
    // The table file expands here to one template_word() call per format, in row order, so entry i
    // can be compared with kFormats[i].
    const uint64_t named[] = {
#define NMU_FORMAT(name, group, opcode, mask, tmpl, line) name::template_word().word(),
#include "kxrt4_isa/nmu_format_table.def"
    };
    ASSERT_EQ(std::size(named), kFormatCount);
    for (size_t i = 0; i < kFormatCount; ++i) EXPECT_EQ(named[i], kFormats[i].template_word) << kFormats[i].name;
    // Worked by hand: the top five bits of 0x42... are 01000, unit 8; bit 58 is clear; bits 52 to
    // 57 are 0x28, the opcode. The lowest byte, 0x80, is the 128 that the getter returns on the
    // next line.
    static_assert(Load_28::template_word().word() == 0x4288787878787880);
    static_assert(Load_28::get_bits_0_7(Load_28::template_word()) == 128);
}

// A name is derived from two other columns of its row: group Load with opcode 0x28 must read
// Load_28.
TEST(FormatTable, NamesAreGroupAndLowerCaseOpcode) {
    for (const FormatSpec& format : kFormats) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%s_%02x", group_spec(format.group).name, format.opcode);
        EXPECT_STREQ(format.name, expected);
        // Opcode bits outside the mask are ignored in matching, so the row must leave them zero;
        // otherwise a masked comparison with the opcode could not succeed.
        EXPECT_EQ(format.opcode & ~format.opcode_mask, 0u) << format.name;
        // The mask is applied to the template as well, because the opcode bits it leaves out may
        // belong to a field and hold that field's default.
        EXPECT_EQ(NmuInst(format.template_word).opcode() & format.opcode_mask, format.opcode) << format.name;
    }
}

TEST(FormatTable, DefinitionLinesOfTheFormatsInOrder) {
    // These numbers are visible to callers: a valid word refused by a format reports that format's
    // line, as in "Bad inst in line = 1865" for Any_04. Order matters, since entry i is checked
    // against row i.
    constexpr uint32_t kLines[] = {
        1865,  2616,  3621,  4564,  5408,  6094,  6735,  7333,  7974,  8617,                // Any
        9212,  9645,  10075, 10507, 10894, 11281, 11720, 12210, 12756,                      // LoadStore
        13145, 13543, 14558, 15002, 15499, 15998, 16605, 17099, 17446, 17756,               // Load
        18674, 19236, 19624, 20099, 20542, 20888, 21234, 21723, 22165, 22465,               //
        23150, 24128, 24610, 25052, 25348, 25655, 26307, 26782, 27225, 27571,               // Store
        27915, 28303, 28792, 29234, 29530,                                                  //
        29906, 31267, 31588, 32239, 32549, 32964, 33678, 34166, 34571, 34979, 35341, 35797,  // Group4
        36173, 37802,                                                                       // TransLayout
        38184, 39685, 40595, 41048, 41509, 41962, 42431, 42907, 43277,                      // Aae
        43604, 44172, 45072, 45627,                                                         // Group7
        46206, 48114, 49264, 50940, 52938, 53150, 53449, 53798, 54102, 54456, 54755,        // Ctrl
        55104, 55408, 55763, 56112, 56461,
    };
    // The sizes must agree before the loop, which indexes kLines up to kFormatCount.
    ASSERT_EQ(std::size(kLines), kFormatCount);
    for (size_t i = 0; i < kFormatCount; ++i) EXPECT_EQ(kFormats[i].line, kLines[i]) << kFormats[i].name;
}

TEST(FormatTable, FieldLinesLieWithinTheirFormatAndAreUnique) {
    // A field's line comes after its format's and before the next format's.
    std::set<uint32_t> seen = {kOpcodeLine, kOperandsLine, kNoInstructionLine};
    // All format lines go in before any field is looked at, so a field that reuses the line of a
    // later format is caught too.
    for (const FormatSpec& format : kFormats) seen.insert(format.line);
    for (size_t i = 0; i < kFormatCount; ++i) {
        const uint32_t next = i + 1 < kFormatCount ? kFormats[i + 1].line : UINT32_MAX;
        for (const FieldSpec& field : fields_of(kFormats[i].id)) {
            SCOPED_TRACE(std::string(kFormats[i].name) + "::" + field.name);
            // Unchecked setters cannot fail and so have no line to report; their rows hold 0,
            // which is kept out of the uniqueness set.
            if (!is_checked(field.encoding)) {
                EXPECT_EQ(field.line, 0u);
                continue;
            }
            EXPECT_GT(field.line, kFormats[i].line);
            EXPECT_LT(field.line, next);
            // insert().second is false when the line is already present, whether from a format, a
            // field or one of the three general lines.
            EXPECT_TRUE(seen.insert(field.line).second) << "line " << field.line << " used twice";
        }
    }
}

TEST(FormatTable, FieldsDoNotOverlapEachOtherOrTheFixedBits) {
    for (const FormatSpec& format : kFormats) {
        SCOPED_TRACE(format.name);
        // Bits 58 to 63 (flag and unit) are taken from the start, but only those opcode bits that
        // the mask compares. A field may occupy the opcode bits that the mask leaves out.
        uint64_t taken = (uint64_t{0x3F} << 58) | (uint64_t{format.opcode_mask} << 52);
        for (const FieldSpec& field : fields_of(format.id)) {
            EXPECT_EQ(field.mask() & taken, 0u) << field.name;
            // The mask must be one unbroken run: width 3 at lo 38 gives 7 << 38.
            EXPECT_EQ(field.mask(), ((uint64_t{1} << field.width) - 1) << field.lo) << field.name;
            taken |= field.mask();
        }
        // Rows are listed in bit order.
        const auto fields = fields_of(format.id);
        // Starting at 1 lets a format without fields, such as Any_3c, pass through with no
        // comparison.
        for (size_t i = 1; i < fields.size(); ++i) EXPECT_LT(fields[i - 1].lo, fields[i].lo);
    }
}

// The values an encoding can represent in a field of the row's width.
struct Natural {
    // Both bounds are inclusive and are in the caller's units, after decoding, not raw field
    // codes.
    int64_t min;
    int64_t max;
};

Natural natural_range(const FieldSpec& f) {
    // The number of codes the field can hold, for example 16 for width 4.
    const int64_t span = int64_t{1} << f.width;
    const int64_t scale = int64_t{1} << f.shift;
    switch (f.encoding) {
        case Encoding::Unsigned:
        case Encoding::Flag:
        case Encoding::Enumeration: return {0, span - 1};
        case Encoding::Signed: return {-span / 2, span / 2 - 1};
        // The field stores the value less one, so 3 bits cover 1 to 8.
        case Encoding::MinusOne: return {1, span};
        case Encoding::MinusTwo: return {2, span + 1};
        // The field stores the value plus two, so 3 bits cover -2 to 5.
        case Encoding::PlusTwo: return {-2, span - 3};
        // The low shift bits are dropped when stored: width 4 with shift 2 reaches 15 * 4 = 60.
        case Encoding::Scaled: return {0, (span - 1) * scale};
        // With width 4 and shift 2 this gives -32 to 28; the upper end is one step short, as in
        // two's complement.
        case Encoding::SignedScaled: return {-span / 2 * scale, (span / 2 - 1) * scale};
        // Scaling and minus-one combined: width 4 with shift 2 covers 4 to 64, and zero has no
        // code.
        case Encoding::ScaledMinusOne: return {scale, span * scale};
    }
    // An empty range, so a row whose encoding has no case above cannot meet all the bounds below.
    return {0, -1};
}

TEST(FormatTable, AcceptedRangesFitTheirEncoding) {
    for (const FormatSpec& format : kFormats) {
        for (const FieldSpec& field : fields_of(format.id)) {
            SCOPED_TRACE(std::string(format.name) + "::" + field.name);
            const Natural natural = natural_range(field);
            EXPECT_GE(field.min, natural.min);
            EXPECT_LE(field.max, natural.max);
            EXPECT_LE(field.min, field.max);
            EXPECT_TRUE(field.accepts(field.default_value));
            // An unchecked setter takes whatever fits the bits, so the row may not claim a
            // narrower range than the encoding has.
            if (!is_checked(field.encoding)) {
                EXPECT_EQ(field.min, natural.min);
                EXPECT_EQ(field.max, natural.max);
            }
            // Only the minus-one and plus-two rows may stop short of what the
            // bits hold (their top codes are left unused).
            if (field.encoding != Encoding::MinusOne && field.encoding != Encoding::PlusTwo) {
                EXPECT_EQ(field.min, natural.min);
                EXPECT_EQ(field.max, natural.max);
            }
        }
    }
}

TEST(FormatTable, FieldsOfEachFormatAreItsRows) {
    size_t total = 0;
    for (const FormatSpec& format : kFormats) {
        const auto fields = fields_of(format.id);
        // The left side is the span the library hands out, the right side a scan of all named
        // fields for this format id; a span that is too long or too short differs in size.
        EXPECT_EQ(fields.size(), named_fields_of(format.id).size()) << format.name;
        for (const FieldSpec& field : fields) EXPECT_EQ(field.format, static_cast<uint8_t>(format.id));
        total += fields.size();
    }
    // The spans together must be as long as the whole table, so no row may be left outside them.
    EXPECT_EQ(total, std::size(kFields));
    // 331 table rows, the wait word's 32 flags counted one by one and the
    // check program's 16 directly written bits left without a setter.
    EXPECT_EQ(total, 362u);
    EXPECT_EQ(fields_of(FormatId::Ctrl_00).size(), 34u);
    EXPECT_TRUE(fields_of(FormatId::Any_3c).empty());
}

TEST(UnitGroups, MembersTemplatesAndFormatCounts) {
    struct Expected {
        Group group;
        std::vector<uint32_t> units;
        uint32_t template_unit;
        size_t formats;
    };
    std::vector<uint32_t> any;
    for (uint32_t unit = 0; unit <= 30; ++unit) any.push_back(unit);
    const Expected kExpected[] = {
        {Group::Any, any, 4, 10},
        {Group::LoadStore, {8, 9, 10, 11, 24, 25, 26, 27}, 8, 9},
        {Group::Load, {8, 9, 24, 25}, 8, 20},
        {Group::Store, {10, 11, 26, 27}, 10, 15},
        {Group::Group4, {4, 5, 6, 20, 30}, 4, 12},
        {Group::TransLayout, {0, 2, 14, 16, 18, 21}, 0, 2},
        {Group::Aae, {1, 3, 15, 17, 19, 22}, 1, 9},
        {Group::Group7, {7, 12, 13, 23, 28, 29}, 7, 4},
        {Group::Ctrl, {31}, 31, 16},
    };
    for (const Expected& expected : kExpected) {
        const GroupSpec& group = group_spec(expected.group);
        SCOPED_TRACE(group.name);
        EXPECT_EQ(group.group, expected.group);
        std::vector<uint32_t> units;
        // The count runs past 31, the largest unit five bits can hold, so contains() must also
        // answer false for numbers that no word can carry.
        for (uint32_t unit = 0; unit < 40; ++unit) {
            if (group.contains(unit)) units.push_back(unit);
        }
        EXPECT_EQ(units, expected.units);
        EXPECT_EQ(group.template_unit, expected.template_unit);
        size_t formats = 0;
        for (const FormatSpec& format : kFormats) {
            if (format.group != expected.group) continue;
            ++formats;
            EXPECT_EQ(NmuInst(format.template_word).unit(), expected.template_unit) << format.name;
        }
        EXPECT_EQ(formats, expected.formats);
    }
    // Six groups partition 0..30; LoadStore is Load and Store together.
    uint32_t six = 0;
    int members = 0;
    for (Group group : {Group::TransLayout, Group::Aae, Group::Group4, Group::Group7, Group::Load,
                        Group::Store}) {
        six |= group_spec(group).units;
        members += std::popcount(group_spec(group).units);
    }
    EXPECT_EQ(six, group_spec(Group::Any).units);
    // The union above covers 31 units, and the sizes 6 + 6 + 5 + 6 + 4 + 4 also add up to 31. Both
    // hold only if no unit is in two of the six groups.
    EXPECT_EQ(members, 31);
    EXPECT_EQ(group_spec(Group::Load).units | group_spec(Group::Store).units, group_spec(Group::LoadStore).units);
}

}  // namespace
}  // namespace kxrt4_isa
