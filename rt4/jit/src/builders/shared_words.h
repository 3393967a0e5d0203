// The words that several instruction groups share: group begin, SRAM region,
// dimensions and strides of a side, flag words, waits and register words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "builders.h"
#include "kxrt4_isa/nmu_formats.hpp"

namespace kxrt4_jit::target {

// Side 0 is the SRAM area a group writes, side 1 the area it reads.
enum class Side : uint32_t { Written = 0, Read = 1 };

// A field value as the unsigned setters take it: a negative one is refused.
inline uint64_t u(int64_t value) { return static_cast<uint64_t>(value); }

inline void append(JitVector& v, kxrt4_isa::NmuInst word) { v.data[v.size++] = word.word(); }
void append_all(JitVector& v, std::span<const uint64_t> words);

InstStatus begin_word(JitVector& v, uint32_t unit);
InstStatus region_word(JitVector& v, uint32_t unit, Side side, const SramRegion& r);
InstStatus dims_word(JitVector& v, uint32_t unit, Side side, int64_t c, int64_t w, int64_t h);
InstStatus strides_word(JitVector& v, uint32_t unit, Side side, const SramRegion& r);
InstStatus flag_word(JitVector& v, uint32_t unit, uint64_t value);
void wait_word(JitVector& v, uint32_t unit);

// A register word of a template whose register field sits at bits 32..36
// with the high-register flag at bit 37; bit 52 is written when given.
enum class RegisterTemplate { Load18, Load1a, Store18 };
InstStatus register_word(JitVector& v, const JitMarch& march, RegisterTemplate t, uint32_t unit, int64_t reg,
                         std::optional<bool> bit52 = std::nullopt);

}  // namespace kxrt4_jit::target
