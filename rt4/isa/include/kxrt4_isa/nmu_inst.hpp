// One NMU instruction word, the header fields every format shares, and the
// error of the encoder's checked operations.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <optional>
#include <string>

namespace kxrt4_isa {

// Definition lines of the checks that belong to no single format field.
inline constexpr uint32_t kOpcodeLine = 601;
inline constexpr uint32_t kOperandsLine = 624;
inline constexpr uint32_t kNoInstructionLine = 1208;

// The failure of a checked setter or of a validating constructor: the
// definition line that names the rejected field or format.
class InstError {
public:
    constexpr explicit InstError(uint32_t line) : line_(line) {}
    constexpr uint32_t line() const { return line_; }
    // "Bad inst in line = " and the line.
    std::string to_string() const;
    // The alternate form: the display text and the inner error's causes, of
    // which the encoder's errors have none.
    std::string with_causes() const;
    friend constexpr bool operator==(InstError, InstError) = default;

private:
    uint32_t line_;
};

// Success, or the error of a checked setter.
class [[nodiscard]] InstStatus {
public:
    constexpr InstStatus() = default;
    constexpr InstStatus(InstError error) : error_(error) {}
    constexpr bool ok() const { return !error_.has_value(); }
    constexpr explicit operator bool() const { return ok(); }
    constexpr InstError error() const {
        assert(error_.has_value());
        return *error_;
    }

private:
    std::optional<InstError> error_;
};

// A value, or the error that replaced it.
template <typename T>
class [[nodiscard]] InstResult {
public:
    constexpr InstResult(T value) : value_(value) {}
    constexpr InstResult(InstError error) : error_(error) {}
    constexpr bool ok() const { return !error_.has_value(); }
    constexpr explicit operator bool() const { return ok(); }
    constexpr const T& value() const {
        assert(ok());
        return value_;
    }
    constexpr InstError error() const {
        assert(error_.has_value());
        return *error_;
    }

private:
    T value_{};
    std::optional<InstError> error_;
};

// One 64-bit instruction: unit id in bits 59..63, flag in bit 58, opcode in
// bits 52..57, operands in bits 0..51. Converts to and from the plain word
// unchanged; a program stores each word as 8 little-endian bytes.
class NmuInst {
public:
    static constexpr int kUnitShift = 59;
    static constexpr int kFlagBit = 58;
    static constexpr int kOpcodeShift = 52;
    static constexpr uint64_t kOperandsMask = (uint64_t{1} << 52) - 1;

    constexpr NmuInst() = default;
    constexpr NmuInst(uint64_t word) : word_(word) {}
    constexpr uint64_t word() const { return word_; }
    constexpr explicit operator uint64_t() const { return word_; }

    constexpr uint32_t unit() const { return static_cast<uint32_t>(word_ >> kUnitShift); }
    // Writes the low five bits of the argument; cannot fail.
    constexpr void set_unit(uint32_t unit) {
        word_ = (word_ & ~(uint64_t{0x1F} << kUnitShift)) | (uint64_t{unit & 0x1Fu} << kUnitShift);
    }
    constexpr bool flag() const { return (word_ >> kFlagBit) & 1; }
    constexpr void set_flag(bool flag) {
        word_ = (word_ & ~(uint64_t{1} << kFlagBit)) | (uint64_t{flag} << kFlagBit);
    }
    constexpr uint32_t opcode() const { return static_cast<uint32_t>(word_ >> kOpcodeShift) & 0x3F; }
    constexpr InstStatus set_opcode(uint64_t opcode) {
        if (opcode > 0x3F) return InstError(kOpcodeLine);
        word_ = (word_ & ~(uint64_t{0x3F} << kOpcodeShift)) | (opcode << kOpcodeShift);
        return {};
    }
    constexpr uint64_t operands() const { return word_ & kOperandsMask; }
    constexpr InstStatus set_operands(uint64_t operands) {
        if (operands > kOperandsMask) return InstError(kOperandsLine);
        word_ = (word_ & ~kOperandsMask) | operands;
        return {};
    }

    // Unit 4, everything else 0; matches no format.
    static constexpr NmuInst generic_template() { return NmuInst(0x2000000000000000); }
    // The word when it is a valid instruction of any format, else line 1208.
    static InstResult<NmuInst> from_word(NmuInst word);

    friend constexpr bool operator==(NmuInst, NmuInst) = default;

private:
    uint64_t word_ = 0;
};

// Whether the word matches at least one format.
bool is_valid(NmuInst word);

// The exclusive or of all 64 bits.
constexpr uint32_t parity(NmuInst word) { return std::popcount(word.word()) & 1; }

}  // namespace kxrt4_isa
