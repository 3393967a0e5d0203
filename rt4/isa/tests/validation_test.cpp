// Validity of whole words, the match rules of the formats and their
// validating constructors.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "named_fields.hpp"

namespace kxrt4_isa {
namespace {

using testing::header_word;

// Every format's own from_word, is_not and probe, reached through the names
// a caller uses.
struct FormatOps {
    FormatId id;
    // Gives the word back when the format accepts it, otherwise an error carrying a line number.
    InstResult<NmuInst> (*from_word)(NmuInst);
    // Negated sense: true means the word does not match.
    bool (*is_not)(NmuInst);
    // The first member has the same negated sense as is_not, so a match gives false together with
    // the word.
    std::pair<bool, NmuInst> (*probe)(NmuInst);
};

// Built in table order, because OperandLimitsDecideMembership uses a FormatId as the index into
// this array.
const FormatOps kOps[] = {
#define NMU_FORMAT(name, group, opcode, mask, template_word, line) \
    {FormatId::name, &name::from_word, &name::is_not, &name::probe},
#include "kxrt4_isa/nmu_format_table.def"
};

using FormatSet = std::bitset<kFormatCount>;

// Asks every format separately and does not stop at the first match, so overlaps stay visible. Bit
// n of the result stands for the format whose id is n.
FormatSet matching(NmuInst word) {
    FormatSet formats;
    for (const FormatOps& ops : kOps) formats[static_cast<size_t>(ops.id)] = !ops.is_not(word);
    return formats;
}

// An empty list gives the empty set, which the named cases use for words that are no instruction.
FormatSet set_of(std::initializer_list<FormatId> ids) {
    FormatSet formats;
    for (FormatId id : ids) formats.set(static_cast<size_t>(id));
    return formats;
}

// The only two places where formats overlap: the template of the narrower
// format also matches Any_02, not the other way round.
bool template_also_matches(FormatId source, FormatId target) {
    // Any_02 ignores some opcode bits, so it also accepts opcodes 06 and 0e. Its own template has
    // opcode 02, which the two narrower formats refuse.
    return target == FormatId::Any_02 &&
           (source == FormatId::Load_06 || source == FormatId::Group7_0e);
}

TEST(Validation, EveryTemplatePassesItsOwnTests) {
    for (const FormatOps& ops : kOps) {
        const FormatSpec& format = format_spec(ops.id);
        SCOPED_TRACE(format.name);
        const NmuInst word(format.template_word);
        EXPECT_TRUE(is_valid(word));
        EXPECT_FALSE(ops.is_not(word));
        // False in the first member means that the word was accepted.
        EXPECT_EQ(ops.probe(word), std::make_pair(false, word));
        const InstResult<NmuInst> own = ops.from_word(word);
        ASSERT_TRUE(own.ok());
        EXPECT_EQ(own.value(), word);
        const InstResult<NmuInst> generic = NmuInst::from_word(word);
        ASSERT_TRUE(generic.ok());
        EXPECT_EQ(generic.value(), word);
    }
}

TEST(Validation, AnotherFormatsTemplateGivesThisFormatsLine) {
    for (const FormatSpec& source : kFormats) {
        const NmuInst word(source.template_word);
        for (const FormatOps& ops : kOps) {
            const FormatSpec& target = format_spec(ops.id);
            SCOPED_TRACE(std::string(source.name) + " as " + target.name);
            const InstResult<NmuInst> result = ops.from_word(word);
            const bool expected = source.id == target.id || template_also_matches(source.id, target.id);
            // This must hold before error() is read below, since only a refused word has an error.
            ASSERT_EQ(result.ok(), expected);
            EXPECT_EQ(ops.probe(word).first, !expected);
            if (!expected) {
                EXPECT_EQ(result.error().line(), target.line);
            }
        }
    }
}

TEST(Validation, TheGenericTemplateIsNoInstruction) {
    const NmuInst word = NmuInst::generic_template();
    // 0x20 in the top byte is unit 4 with the flag clear, and the opcode is 0, which no format
    // accepts on that unit.
    EXPECT_EQ(word.word(), 0x2000000000000000u);
    EXPECT_FALSE(is_valid(word));
    ASSERT_FALSE(NmuInst::from_word(word).ok());
    EXPECT_EQ(NmuInst::from_word(word).error().to_string(), "Bad inst in line = 1208");
    for (const FormatOps& ops : kOps) {
        EXPECT_TRUE(ops.is_not(word));
        const InstResult<NmuInst> result = ops.from_word(word);
        ASSERT_FALSE(result.ok());
        // When no format accepts the word, each of them reports 1208 in place of its own line.
        EXPECT_EQ(result.error().line(), 1208u) << format_spec(ops.id).name;
    }
}

TEST(Validation, NamedCases) {
    struct Case {
        const char* what;
        uint64_t word;
        // The complete set of formats that accept the word, so an unexpected extra match fails as
        // well as a missing one.
        FormatSet formats;
    };
    // To read a word, take the top five bits as the unit and bits 52 to 57 as the opcode: 0x519...
    // is unit 10, opcode 19. Some formats need operands as well: in the Group4_14 word, 0x48 below
    // the opcode puts 2 into bits 49 to 51 and 2 into bits 46 to 48, both within the limits of 0
    // to 6 listed in kLimits.
    const Case kCases[] = {
        {"Load_06 template", 0x4060000000000000, set_of({FormatId::Load_06, FormatId::Any_02})},
        {"Load_06 template on a store unit", 0x5060000000000000, set_of({FormatId::Any_02})},
        {"Group7_0e template", 0x38E0000000000000, set_of({FormatId::Group7_0e, FormatId::Any_02})},
        {"opcode 0e on a load unit", 0x40E0000000000000, set_of({FormatId::Any_02})},
        {"unit 31, opcode 10", 0xF900000000000000, set_of({})},
        {"Any_08 template", 0x2080000000000000, set_of({FormatId::Any_08})},
        {"Any_01 at opcode 0d", 0x20D0000000000000, set_of({FormatId::Any_01})},
        {"Any_03 at opcode 0f on unit 30", 0xF0F0000000000000, set_of({FormatId::Any_03})},
        {"Ctrl_0f", 0xF8F0000000000000, set_of({FormatId::Ctrl_0f})},
        {"opcode 03 on unit 31 is Ctrl_03, not Any_03", 0xF830000000000000, set_of({FormatId::Ctrl_03})},
        {"Load_18 at opcode 19", 0x4190000000000000, set_of({FormatId::Load_18})},
        {"opcode 19 on a store unit", 0x5190000000000000, set_of({})},
        {"Store_18 keeps its full opcode", 0x5180000000000000, set_of({FormatId::Store_18})},
        {"Group4_14 at opcode 17", 0x2174800000000000, set_of({FormatId::Group4_14})},
        {"Ctrl_04 at opcode 34", 0xFB40000000000000, set_of({FormatId::Ctrl_04})},
        {"Ctrl_09 at opcode 19", 0xF990000000000000, set_of({FormatId::Ctrl_09})},
        {"unit 31, opcode 1f", 0xF9F0000000000000, set_of({})},
        {"unit 0, opcode 10", 0x0100000000000000, set_of({})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(matching(NmuInst(c.word)), c.formats);
        EXPECT_EQ(is_valid(NmuInst(c.word)), c.formats.any());
    }
    // The two kinds of refusal side by side. The Any_08 template is an instruction, only not an
    // Any_04, so the line is that of Any_04; the second word fits no format and gives 1208.
    const InstResult<NmuInst> any08 = Any_04::from_word(Any_08::template_word());
    ASSERT_FALSE(any08.ok());
    EXPECT_EQ(any08.error().to_string(), "Bad inst in line = 1865");
    const InstResult<NmuInst> none = Any_04::from_word(NmuInst(0xF900000000000000));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().to_string(), "Bad inst in line = 1208");
}

// The operand limits: the last value inside and the values outside, written
// into the format's template.
struct Limit {
    FormatId format;
    // Lowest bit of the operand; with width it selects the bits that are replaced in the template.
    int lo;
    int width;
    // Sample codes, not full lists: the ends of the accepted range and some codes beyond it. They
    // are raw field contents before any decoding. An empty outside list means that no code is
    // expected to be refused.
    std::vector<uint64_t> inside;
    std::vector<uint64_t> outside;
};

const Limit kLimits[] = {
    {FormatId::Load_15, 38, 3, {0, 5}, {6, 7}},
    {FormatId::Load_31, 0, 4, {0, 3}, {4, 5, 8, 12, 15}},
    {FormatId::Store_2a, 0, 8, {0, 3}, {4, 7, 0x80, 0xFF}},
    {FormatId::Group4_10, 14, 2, {0, 2}, {3}},
    {FormatId::Group4_14, 40, 3, {0, 4}, {5, 6, 7}},
    {FormatId::Group4_14, 43, 3, {0, 4}, {5, 7}},
    {FormatId::Group4_14, 46, 3, {0, 6}, {7}},
    {FormatId::Group4_14, 49, 3, {0, 6}, {7}},
    {FormatId::TransLayout_11, 0, 3, {0, 4}, {5, 7}},
    {FormatId::TransLayout_11, 20, 3, {0, 7}, {}},
    {FormatId::TransLayout_11, 28, 3, {4}, {5, 6}},
    {FormatId::TransLayout_11, 36, 3, {4}, {5}},
    {FormatId::TransLayout_11, 44, 3, {4}, {5}},
    {FormatId::TransLayout_11, 48, 3, {4}, {7}},
    {FormatId::Aae_14, 34, 3, {0, 5}, {6, 7}},
    {FormatId::Aae_10, 1, 2, {0, 2}, {3}},
    {FormatId::Group7_10, 36, 4, {0, 6}, {7, 8, 15}},
};

TEST(Validation, OperandLimitsDecideMembership) {
    for (const Limit& limit : kLimits) {
        const FormatSpec& format = format_spec(limit.format);
        const FormatOps& ops = kOps[static_cast<size_t>(limit.format)];
        // For the Load_15 row, width 3 at bit 38, this is 7 << 38.
        const uint64_t mask = ((uint64_t{1} << limit.width) - 1) << limit.lo;
        for (bool inside : {true, false}) {
            for (uint64_t value : inside ? limit.inside : limit.outside) {
                // The leading colons are needed: inside this namespace plain testing finds
                // kxrt4_isa::testing from named_fields.hpp, not the GoogleTest namespace.
                SCOPED_TRACE(::testing::Message() << format.name << " bits " << limit.lo << " = " << value);
                // The old operand is cleared first, because OR alone would mix the new value with
                // the template's default. All other operands keep their template values, so the
                // result depends on this one limit.
                const NmuInst word((format.template_word & ~mask) | (value << limit.lo));
                EXPECT_EQ(is_valid(word), inside);
                EXPECT_EQ(ops.is_not(word), !inside);
                const InstResult<NmuInst> result = ops.from_word(word);
                ASSERT_EQ(result.ok(), inside);
                // The word is expected to fit no other format either, hence the general line and
                // not the format's own.
                if (!inside) {
                    EXPECT_EQ(result.error().line(), 1208u);
                }
            }
        }
    }
}

TEST(Validation, SettersMayLeaveAWordThatIsNoInstruction) {
    // Enumerations are unchecked: the value is written, the word stops matching.
    NmuInst load = Load_15::template_word();
    // 6 is the first code beyond the Load_15 limit of 5. The getter still returns it, so the
    // setter neither clamps nor drops the value.
    Load_15::set_bits_38_40(load, 6);
    EXPECT_EQ(Load_15::get_bits_38_40(load), 6u);
    EXPECT_FALSE(is_valid(load));
    NmuInst store = Store_2a::template_word();
    Store_2a::set_bits_0_7(store, 3);
    EXPECT_TRUE(is_valid(store));
    // 3 is the last accepted code and 4 the first refused one, so the same word goes from valid to
    // invalid in one step.
    Store_2a::set_bits_0_7(store, 4);
    EXPECT_FALSE(is_valid(store));
    NmuInst layout = TransLayout_11::template_word();
    TransLayout_11::set_bits_28_30(layout, 5);
    EXPECT_EQ(TransLayout_11::from_word(layout).error().line(), 1208u);
}

// Words over every unit and opcode, with operands that reach each limit.
std::vector<NmuInst> sweep_words() {
    // The two extremes, all operand bits clear and all set. The set also removes repeats, such as
    // the value 0 shifted to different positions.
    std::set<uint64_t> operands = {0, NmuInst::kOperandsMask};
    for (const Limit& limit : kLimits) {
        // Each limit value stands alone with the other operand bits clear, unlike in the limits
        // test, where the template fills the rest.
        for (uint64_t value : limit.outside) operands.insert(value << limit.lo);
        for (uint64_t value : limit.inside) operands.insert(value << limit.lo);
    }
    // The seed is a constant and the standard defines this generator's output, so a failing word
    // turns up again on the next run.
    std::mt19937_64 random(1208);
    for (int i = 0; i < 8; ++i) operands.insert(random() & NmuInst::kOperandsMask);
    std::vector<NmuInst> words;
    for (uint64_t unit = 0; unit < 32; ++unit) {
        for (uint64_t opcode = 0; opcode < 64; ++opcode) {
            // Covers all 2048 pairs of unit and opcode for each operand pattern. Bit 58 stays
            // clear throughout; the flag test sets it itself.
            for (uint64_t operand : operands) words.emplace_back((unit << 59) | (opcode << 52) | operand);
        }
    }
    return words;
}

// Compares is_valid, which gives a single answer for the word, with asking every format in turn.
// ASSERT stops at the first difference, as one wrong rule could otherwise print thousands of
// lines.
TEST(Validation, IsValidIsTheDisjunctionOfTheRules) {
    size_t valid = 0;
    for (NmuInst word : sweep_words()) {
        const bool any = matching(word).any();
        ASSERT_EQ(is_valid(word), any) << std::hex << word.word();
        ASSERT_EQ(NmuInst::from_word(word).ok(), any);
        valid += any;
    }
    // Without this the test would also pass if both sides refused every word.
    EXPECT_GT(valid, 0u);
}

TEST(Validation, TheFlagBitChangesNoResult) {
    std::vector<NmuInst> words = sweep_words();
    // The templates are added because their combinations of defaults need not occur among the
    // swept operands.
    for (const FormatSpec& format : kFormats) words.emplace_back(format.template_word);
    const uint64_t flag = uint64_t{1} << 58;
    for (NmuInst word : words) {
        // XOR turns the flag on or off and leaves the other bits alone, so it serves words in
        // either state.
        const NmuInst flipped(word.word() ^ flag);
        ASSERT_EQ(is_valid(word), is_valid(flipped)) << std::hex << word.word();
        ASSERT_EQ(matching(word), matching(flipped)) << std::hex << word.word();
    }
}

TEST(Validation, FormatsOverlapOnlyInTheTwoKnownPlaces) {
    // Operand limits only remove matches, so clear operands show every
    // overlap that any word can have.
    std::set<std::pair<FormatId, FormatId>> overlaps;
    for (uint64_t unit = 0; unit < 32; ++unit) {
        for (uint64_t opcode = 0; opcode < 64; ++opcode) {
            const FormatSet formats = matching(NmuInst((unit << 59) | (opcode << 52)));
            // At most two matches are allowed, so the pair built below describes the overlap
            // completely.
            ASSERT_LE(formats.count(), 2u);
            if (formats.count() < 2) continue;
            std::vector<FormatId> pair;
            // Ids are visited in ascending order, so the lower one comes first in the pair; the
            // expected pairs below have to be written in that order.
            for (size_t i = 0; i < kFormatCount; ++i) {
                if (formats[i]) pair.push_back(static_cast<FormatId>(i));
            }
            // The same two formats meet on several units, and the set keeps the pair once.
            overlaps.emplace(pair[0], pair[1]);
        }
    }
    const std::set<std::pair<FormatId, FormatId>> expected = {
        {FormatId::Any_02, FormatId::Load_06},
        {FormatId::Any_02, FormatId::Group7_0e},
    };
    EXPECT_EQ(overlaps, expected);
}

TEST(Validation, EveryAcceptedUnitOfAGroupMatches) {
    for (const FormatSpec& format : kFormats) {
        const GroupSpec& group = group_spec(format.group);
        for (uint32_t unit = 0; unit < 32; ++unit) {
            NmuInst word(format.template_word);
            // Only the unit changes. Opcode and operands stay those of the template, so group
            // membership alone decides the result.
            word.set_unit(unit);
            EXPECT_EQ(matches(format.id, word), group.contains(unit)) << format.name << " unit " << unit;
        }
    }
    // The header alone (template unit and opcode) already matches.
    for (const FormatSpec& format : kFormats) EXPECT_TRUE(matches(format.id, header_word(format))) << format.name;
}

}  // namespace
}  // namespace kxrt4_isa
