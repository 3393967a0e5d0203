#pragma once
// What the vector engine's channel sums share: the walk over the positions
// of fin's leading dimensions with the byte offset of each operand's row,
// the rounding shift of a 32-bit partial sum with its trace line, and the
// integer outputs.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kxtl/round_mode.h"
#include "kxtl/round_shift.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "vae_support.h"

namespace kxtl::m30::intrinsic::vae {

// Every position of shape's leading dimensions (all but the last) in
// row-major order; a rank-1 shape has the one position [0]. visit gets the
// position and, per operand, the byte of its row's first element (null for
// an operand without storage); operands share shape's leading extents.
template <std::size_t N, class Visit>
void forEachChannelRow(const Tensor &shape, const std::array<const Tensor *, N> &operands, Visit &&visit) {
  const long leading = shape.rank - 1;
  long count = 1;
  for (long d = 0; d < leading; ++d)
    count *= shape.shape[d];
  std::vector<long> position(static_cast<std::size_t>(leading > 0 ? leading : 1), 0);
  std::array<char *, N> bases{};
  for (std::size_t k = 0; k < N; ++k)
    bases[k] = firstByteOf(*operands[k]);
  for (long n = 0; n < count; ++n) {
    std::array<char *, N> rows = bases;
    for (std::size_t k = 0; k < N; ++k)
      if (rows[k] != nullptr)
        for (long d = 0; d < leading; ++d)
          rows[k] += position[static_cast<std::size_t>(d)] * operands[k]->strides[d];
    visit(ude::ArrayRef<long>(position), rows);
    if (leading > 0)
      nextCoordinate(position, shape.shape);
  }
}

// Position followed by one more index, as the trace lines print it.
inline std::string positionText(ude::ArrayRef<long> position, long index) {
  return formatCoord(position, ude::ArrayRef<long>(&index, 1));
}

// The partial sum shifted by shift & 31 with the unit's rounding (FLOOR,
// ROUND, CEIL; no shift otherwise); traced, the step is logged with the
// shift as passed.
inline std::int32_t shiftPsum32Traced(std::int32_t value, std::uint32_t shift, RoundMode mode, bool traced) {
  const auto result = static_cast<std::int32_t>(shiftRightRounded(value, shift & 31, mode));
  if (traced)
    spdlog::info("psum32 >>({})= s2 // {} >>= {} -> {}", roundModeName(mode), value, shift, result);
  return result;
}

// The integer outputs of the channel sums: store type and clamp width.
template <ElementType Out> struct IntegerOutput;
template <> struct IntegerOutput<ElementType::si8> {
  using Type = std::int8_t;
  static constexpr int width = 8;
};
template <> struct IntegerOutput<ElementType::si16> {
  using Type = std::int16_t;
  static constexpr int width = 16;
};
template <> struct IntegerOutput<ElementType::si32> {
  using Type = std::int32_t;
  static constexpr int width = 32;
};

// The shifted sum clamped to Out's range (when saturate; si32 keeps it),
// then stored as Out's low bits; traced, the clamp is logged.
template <ElementType Out> typename IntegerOutput<Out>::Type clampAndCut(std::int32_t value, bool saturate, bool traced) {
  using Type = typename IntegerOutput<Out>::Type;
  if (saturate) {
    if constexpr (sizeof(Type) < sizeof(std::int32_t)) {
      constexpr std::int32_t low = -(1 << (8 * sizeof(Type) - 1)), high = (1 << (8 * sizeof(Type) - 1)) - 1;
      value = value < low ? low : (value > high ? high : value);
    }
    if (traced)
      spdlog::info("psum = clamp{}(psum) // {}", IntegerOutput<Out>::width, value);
  }
  return static_cast<Type>(value);
}

// The integer input of a sum, sign-extended.
template <ElementType In> struct IntegerInput;
template <> struct IntegerInput<ElementType::si8> {
  using Type = std::int8_t;
};
template <> struct IntegerInput<ElementType::si16> {
  using Type = std::int16_t;
};

} // namespace kxtl::m30::intrinsic::vae
