// Every format's named setters and getters behind one signature, so tests
// walk them from the format table instead of one test per field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kxrt4_isa/nmu_formats.hpp"

namespace kxrt4_isa::testing {

struct NamedField {
    const FieldSpec* spec;
    // The named setter with the argument converted to its parameter type, as a
    // caller holding a 64-bit integer would pass it; unchecked setters report
    // success.
    InstStatus (*set)(NmuInst& word, int64_t value);
    int64_t (*get)(NmuInst word);
    std::string qualified_name() const;
};

template <typename Arg, typename Result>
InstStatus call_setter(Result (*setter)(NmuInst&, Arg), NmuInst& word, int64_t value) {
    if constexpr (std::is_same_v<Result, void>) {
        setter(word, static_cast<Arg>(value));
        return {};
    } else {
        return setter(word, static_cast<Arg>(value));
    }
}

inline const std::vector<NamedField>& named_fields() {
    static const std::vector<NamedField> fields = {
#define NMU_FIELD(format, field, lo, width, encoding, k, min, max, line, default_value)         \
    {&format::field##_field,                                                                    \
     [](NmuInst& word, int64_t value) { return call_setter(&format::set_##field, word, value); }, \
     [](NmuInst word) { return static_cast<int64_t>(format::get_##field(word)); }},
#include "kxrt4_isa/nmu_format_table.def"
    };
    return fields;
}

inline std::string NamedField::qualified_name() const {
    return std::string(kFormats[spec->format].name) + "::" + spec->name;
}

// The named field "Format::field", or null.
inline const NamedField* find_named_field(std::string_view qualified_name) {
    for (const NamedField& field : named_fields()) {
        if (field.qualified_name() == qualified_name) return &field;
    }
    return nullptr;
}

inline std::vector<const NamedField*> named_fields_of(FormatId id) {
    std::vector<const NamedField*> result;
    for (const NamedField& field : named_fields()) {
        if (field.spec->format == static_cast<uint8_t>(id)) result.push_back(&field);
    }
    return result;
}

// The word the format's header alone gives: template unit and opcode.
inline NmuInst header_word(const FormatSpec& format) {
    NmuInst word;
    word.set_unit(group_spec(format.group).template_unit);
    (void)word.set_opcode(format.opcode);
    return word;
}

}  // namespace kxrt4_isa::testing
