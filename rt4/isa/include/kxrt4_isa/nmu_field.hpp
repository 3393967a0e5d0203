// Operand fields of the instruction formats: their encodings and the checked
// and unchecked setters and getters that every format's named fields use.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "kxrt4_isa/nmu_inst.hpp"

namespace kxrt4_isa {

enum class Encoding : uint8_t {
    Unsigned,        // the value
    Signed,          // the value in two's complement
    MinusOne,        // value - 1
    MinusTwo,        // value - 2
    PlusTwo,         // value + 2
    Scaled,          // value / 2^k
    SignedScaled,    // value / 2^k in two's complement
    ScaledMinusOne,  // value / 2^k - 1
    Flag,            // one boolean bit, unchecked
    Enumeration,     // the enumeration's value, unchecked
};

constexpr bool is_checked(Encoding e) { return e != Encoding::Flag && e != Encoding::Enumeration; }
// Signed setters take their argument as a signed 64-bit value; the other
// checked setters take it as unsigned, so a negative argument is refused.
constexpr bool takes_signed(Encoding e) {
    return e == Encoding::Signed || e == Encoding::SignedScaled || e == Encoding::PlusTwo;
}
constexpr bool is_sign_extended(Encoding e) {
    return e == Encoding::Signed || e == Encoding::SignedScaled;
}

struct FieldSpec {
    uint8_t format;  // index of the format in kFormats
    const char* name;
    uint8_t lo;
    uint8_t width;
    Encoding encoding;
    uint8_t shift;  // k of the scaled encodings
    int64_t min;    // decoded values accepted by a checked setter
    int64_t max;
    uint32_t line;  // reported when a checked setter refuses a value
    int64_t default_value;

    constexpr uint64_t mask() const {
        return (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << lo;
    }
    constexpr uint64_t raw(NmuInst word) const { return (word.word() & mask()) >> lo; }
    constexpr void write_raw(NmuInst& word, uint64_t raw) const {
        word = NmuInst((word.word() & ~mask()) | ((raw << lo) & mask()));
    }

    constexpr bool accepts(int64_t value) const {
        if (value < min || value > max) return false;
        const int64_t step_mask = (int64_t{1} << shift) - 1;
        return (value & step_mask) == 0;
    }

    // The stored bits of an accepted value (only the low width bits count).
    constexpr uint64_t encode(int64_t value) const {
        switch (encoding) {
            case Encoding::MinusOne: return static_cast<uint64_t>(value - 1);
            case Encoding::MinusTwo: return static_cast<uint64_t>(value - 2);
            case Encoding::PlusTwo: return static_cast<uint64_t>(value + 2);
            case Encoding::Scaled:
            case Encoding::SignedScaled: return static_cast<uint64_t>(value >> shift);
            case Encoding::ScaledMinusOne: return static_cast<uint64_t>((value >> shift) - 1);
            default: return static_cast<uint64_t>(value);
        }
    }

    constexpr int64_t decode(NmuInst word) const {
        const uint64_t bits = raw(word);
        int64_t field = static_cast<int64_t>(bits);
        if (is_sign_extended(encoding) && width < 64 && ((bits >> (width - 1)) & 1)) {
            field = static_cast<int64_t>(bits | ~((uint64_t{1} << width) - 1));
        }
        switch (encoding) {
            case Encoding::MinusOne: return field + 1;
            case Encoding::MinusTwo: return field + 2;
            case Encoding::PlusTwo: return field - 2;
            // Multiplying keeps the sign of a negative field well defined.
            case Encoding::Scaled:
            case Encoding::SignedScaled: return field * (int64_t{1} << shift);
            case Encoding::ScaledMinusOne: return (field + 1) * (int64_t{1} << shift);
            default: return field;
        }
    }

    // A checked setter over the value in the signed domain: refused values
    // leave the word as it was.
    constexpr InstStatus set_checked(NmuInst& word, int64_t value) const {
        if (!accepts(value)) return InstError(line);
        write_raw(word, encode(value));
        return {};
    }
};

// The argument a named setter takes and the value a named getter returns.
template <Encoding E>
using FieldValue = std::conditional_t<
    E == Encoding::Flag, bool,
    std::conditional_t<E == Encoding::Enumeration, uint32_t,
                       std::conditional_t<takes_signed(E), int64_t, uint64_t>>>;
// What a named setter returns: nothing for the unchecked encodings.
template <Encoding E>
using FieldSetResult = std::conditional_t<is_checked(E), InstStatus, void>;

template <Encoding E>
constexpr FieldSetResult<E> set_field(const FieldSpec& field, NmuInst& word, FieldValue<E> value) {
    if constexpr (E == Encoding::Flag) {
        field.write_raw(word, value ? 1 : 0);
    } else if constexpr (E == Encoding::Enumeration) {
        field.write_raw(word, value);
    } else if constexpr (takes_signed(E)) {
        return field.set_checked(word, value);
    } else {
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return InstError(field.line);
        }
        return field.set_checked(word, static_cast<int64_t>(value));
    }
}

template <Encoding E>
constexpr FieldValue<E> get_field(const FieldSpec& field, NmuInst word) {
    if constexpr (E == Encoding::Flag) {
        return field.raw(word) != 0;
    } else {
        return static_cast<FieldValue<E>>(field.decode(word));
    }
}

}  // namespace kxrt4_isa
