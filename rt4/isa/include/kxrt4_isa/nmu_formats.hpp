// The 97 NMU instruction formats: their unit groups, descriptions, match rules and,
// per format, a namespace named after it with the template word, the
// validating constructor, the format tests and one setter and getter per
// operand field.
//
//     NmuInst word = Load_15::template_word();
//     if (auto status = Load_15::set_bits_0_26(word, offset); !status) return status.error();
//     word.set_unit(8);
//     word.set_flag(true);
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "kxrt4_isa/nmu_field.hpp"
#include "kxrt4_isa/nmu_inst.hpp"

namespace kxrt4_isa {

enum class Group : uint8_t { Any, LoadStore, Load, Store, Group4, TransLayout, Aae, Group7, Ctrl };

constexpr uint32_t unit_bits(std::initializer_list<uint32_t> units) {
    uint32_t bits = 0;
    for (uint32_t unit : units) bits |= uint32_t{1} << unit;
    return bits;
}

struct GroupSpec {
    Group group;
    const char* name;
    uint32_t units;  // bit n set: unit id n belongs to the group
    uint32_t template_unit;
    constexpr bool contains(uint32_t unit) const { return unit < 32 && ((units >> unit) & 1); }
};

inline constexpr GroupSpec kGroups[] = {
    {Group::Any, "Any", 0x7FFFFFFF, 4},
    {Group::LoadStore, "LoadStore", unit_bits({8, 9, 10, 11, 24, 25, 26, 27}), 8},
    {Group::Load, "Load", unit_bits({8, 9, 24, 25}), 8},
    {Group::Store, "Store", unit_bits({10, 11, 26, 27}), 10},
    {Group::Group4, "Group4", unit_bits({4, 5, 6, 20, 30}), 4},
    {Group::TransLayout, "TransLayout", unit_bits({0, 2, 14, 16, 18, 21}), 0},
    {Group::Aae, "Aae", unit_bits({1, 3, 15, 17, 19, 22}), 1},
    {Group::Group7, "Group7", unit_bits({7, 12, 13, 23, 28, 29}), 7},
    {Group::Ctrl, "Ctrl", uint32_t{1} << 31, 31},
};

constexpr const GroupSpec& group_spec(Group group) { return kGroups[static_cast<size_t>(group)]; }

enum class FormatId : uint8_t {
#define NMU_FORMAT(name, group, opcode, mask, template_word, line) name,
#include "kxrt4_isa/nmu_format_table.def"
};

struct FormatSpec {
    FormatId id;
    const char* name;
    Group group;
    uint32_t opcode;       // the fixed bits of bits 52..57
    uint32_t opcode_mask;  // which of them are fixed
    uint64_t template_word;
    uint32_t line;  // reported by the format's validating constructor
};

inline constexpr FormatSpec kFormats[] = {
#define NMU_FORMAT(name, group, opcode, mask, template_word, line) \
    {FormatId::name, #name, Group::group, opcode, mask, template_word, line},
#include "kxrt4_isa/nmu_format_table.def"
};
inline constexpr size_t kFormatCount = std::size(kFormats);

// Every operand field of every format, grouped by format in format order.
inline constexpr FieldSpec kFields[] = {
#define NMU_FIELD(format, field, lo, width, encoding, k, min, max, line, default_value)          \
    {static_cast<uint8_t>(FormatId::format), #field, lo, width, Encoding::encoding, k, min, max, \
     line, default_value},
#include "kxrt4_isa/nmu_format_table.def"
};

constexpr const FormatSpec& format_spec(FormatId id) { return kFormats[static_cast<size_t>(id)]; }
// The operand fields of one format, in bit order.
std::span<const FieldSpec> fields_of(FormatId id);

// The format's match rule: opcode under its mask, unit in its group and its
// operand limits; general validity is not tested.
bool matches(FormatId id, NmuInst word);
// The validating constructor of a format: line 1208 for a word that is no
// instruction, the format's line for an instruction of another format.
InstResult<NmuInst> from_word_as(FormatId id, NmuInst word);

#define NMU_FORMAT(name, group, opcode, mask, template_word_value, line)                  \
    namespace name {                                                                      \
    inline constexpr FormatId id = FormatId::name;                                        \
    constexpr NmuInst template_word() { return NmuInst(template_word_value); }            \
    inline InstResult<NmuInst> from_word(NmuInst word) { return from_word_as(id, word); } \
    inline bool is_not(NmuInst word) { return !matches(id, word); }                       \
    inline std::pair<bool, NmuInst> probe(NmuInst word) { return {is_not(word), word}; }  \
    }
#define NMU_FIELD(format, field, lo, width, encoding, k, min, max, line, default_value)          \
    namespace format {                                                                           \
    inline constexpr FieldSpec field##_field{static_cast<uint8_t>(FormatId::format),             \
                                             #field,                                             \
                                             lo,                                                 \
                                             width,                                              \
                                             Encoding::encoding,                                 \
                                             k,                                                  \
                                             min,                                                \
                                             max,                                                \
                                             line,                                               \
                                             default_value};                                     \
    constexpr FieldSetResult<Encoding::encoding> set_##field(                                    \
        NmuInst& word, FieldValue<Encoding::encoding> value) {                                   \
        return set_field<Encoding::encoding>(field##_field, word, value);                        \
    }                                                                                            \
    constexpr FieldValue<Encoding::encoding> get_##field(NmuInst word) {                         \
        return get_field<Encoding::encoding>(field##_field, word);                               \
    }                                                                                            \
    }
#include "kxrt4_isa/nmu_format_table.def"

}  // namespace kxrt4_isa
