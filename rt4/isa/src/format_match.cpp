// The match rules of the formats and the validity of whole words.
#include <array>

#include "kxrt4_isa/nmu_formats.hpp"

namespace kxrt4_isa {
namespace {

enum class LimitKind : uint8_t { AtMost, Not };

struct OperandLimit {
    FormatId format;
    uint8_t lo;
    uint8_t width;
    LimitKind kind;
    uint64_t value;

    constexpr bool holds(uint64_t word) const {
        const uint64_t bits = (word >> lo) & ((uint64_t{1} << width) - 1);
        return kind == LimitKind::AtMost ? bits <= value : bits != value;
    }
};

constexpr OperandLimit kLimits[] = {
#define NMU_LIMIT(format, lo, width, kind, value) \
    {FormatId::format, lo, width, LimitKind::kind, value},
#include "kxrt4_isa/nmu_format_table.def"
};

// Where each format's fields and limits start in their tables; both tables
// list formats in order.
struct FormatRanges {
    std::array<uint16_t, kFormatCount + 1> field_begin{};
    std::array<uint8_t, kFormatCount + 1> limit_begin{};
};

constexpr FormatRanges make_ranges() {
    FormatRanges ranges;
    size_t field = 0;
    size_t limit = 0;
    for (size_t format = 0; format <= kFormatCount; ++format) {
        while (field < std::size(kFields) && kFields[field].format < format) ++field;
        while (limit < std::size(kLimits) && static_cast<size_t>(kLimits[limit].format) < format) {
            ++limit;
        }
        ranges.field_begin[format] = static_cast<uint16_t>(field);
        ranges.limit_begin[format] = static_cast<uint8_t>(limit);
    }
    return ranges;
}

constexpr FormatRanges kRanges = make_ranges();

constexpr bool rows_in_format_order() {
    for (size_t i = 1; i < std::size(kFields); ++i) {
        if (kFields[i].format < kFields[i - 1].format) return false;
    }
    for (size_t i = 1; i < std::size(kLimits); ++i) {
        if (kLimits[i].format < kLimits[i - 1].format) return false;
    }
    return true;
}
static_assert(rows_in_format_order(), "format table rows must follow their format's order");

// The formats whose fixed opcode bits accept each of the 64 opcodes, so that
// validity tests only those instead of all 97 rules.
constexpr size_t kMaxCandidates = 8;

struct OpcodeCandidates {
    uint8_t count = 0;
    std::array<FormatId, kMaxCandidates> formats{};
};

constexpr std::array<OpcodeCandidates, 64> make_opcode_index() {
    std::array<OpcodeCandidates, 64> index{};
    for (uint32_t opcode = 0; opcode < 64; ++opcode) {
        for (const FormatSpec& format : kFormats) {
            if ((opcode & format.opcode_mask) != format.opcode) continue;
            OpcodeCandidates& entry = index[opcode];
            if (entry.count == kMaxCandidates) throw "too many formats share an opcode";
            entry.formats[entry.count++] = format.id;
        }
    }
    return index;
}

constexpr std::array<OpcodeCandidates, 64> kOpcodeIndex = make_opcode_index();

bool limits_hold(size_t format, uint64_t word) {
    for (size_t i = kRanges.limit_begin[format]; i < kRanges.limit_begin[format + 1]; ++i) {
        if (!kLimits[i].holds(word)) return false;
    }
    return true;
}

// Unit and limits; the caller has tested the opcode.
bool unit_and_limits_match(const FormatSpec& format, NmuInst word) {
    return group_spec(format.group).contains(word.unit()) &&
           limits_hold(static_cast<size_t>(format.id), word.word());
}

}  // namespace

std::span<const FieldSpec> fields_of(FormatId id) {
    const auto format = static_cast<size_t>(id);
    return std::span<const FieldSpec>(kFields).subspan(
        kRanges.field_begin[format], kRanges.field_begin[format + 1] - kRanges.field_begin[format]);
}

bool matches(FormatId id, NmuInst word) {
    const FormatSpec& format = format_spec(id);
    return (word.opcode() & format.opcode_mask) == format.opcode &&
           unit_and_limits_match(format, word);
}

bool is_valid(NmuInst word) {
    const OpcodeCandidates& candidates = kOpcodeIndex[word.opcode()];
    for (size_t i = 0; i < candidates.count; ++i) {
        if (unit_and_limits_match(format_spec(candidates.formats[i]), word)) return true;
    }
    return false;
}

InstResult<NmuInst> NmuInst::from_word(NmuInst word) {
    if (!is_valid(word)) return InstError(kNoInstructionLine);
    return word;
}

InstResult<NmuInst> from_word_as(FormatId id, NmuInst word) {
    if (!is_valid(word)) return InstError(kNoInstructionLine);
    if (!matches(id, word)) return InstError(format_spec(id).line);
    return word;
}

}  // namespace kxrt4_isa
