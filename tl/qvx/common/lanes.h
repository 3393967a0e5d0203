#pragma once

// The 128-bit vector arithmetic of the fast loops, written as portable code
// over arrays of lanes so that every processor gives the bits the Arm
// Advanced SIMD instructions give: maximum and minimum keep a NaN and order
// -0 below +0, conversions to integer go toward zero and saturate (NaN gives
// 0), the reciprocal estimate is the architecture's table and the
// reciprocal step is fused. Every other multiplication and addition is a
// separate IEEE operation.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "kxtl/row_loop.h"

namespace kxtl::qvx {

using F32x4 = std::array<float, 4>;

// A NaN operand comes back quiet, as the instructions return it.
template <typename F> F quietNaN(F x) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  constexpr Bits quiet = Bits{1} << (std::numeric_limits<F>::digits - 2);
  return std::bit_cast<F>(static_cast<Bits>(std::bit_cast<Bits>(x) | quiet));
}

// FMAX and FMIN: a NaN in either operand gives NaN (the first operand's,
// quieted, when both are); +0 is above -0. Written as selections, not
// branches: GCC vectorises each into a few masks (for ReLU, two compares
// and five logical operations a vector), where the branches became some
// twenty operations and fast ReLU ran 5-7% slower than its earlier build.
// Equal operands are the same value or the two zeros, whose bits' AND is
// the larger and OR the smaller.
template <typename F> F laneMax(F a, F b) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  F r = a > b ? a : b;
  r = a == b ? std::bit_cast<F>(static_cast<Bits>(std::bit_cast<Bits>(a) & std::bit_cast<Bits>(b))) : r;
  r = std::isnan(b) ? quietNaN(b) : r;
  return std::isnan(a) ? quietNaN(a) : r;
}
template <typename F> F laneMin(F a, F b) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  F r = a < b ? a : b;
  r = a == b ? std::bit_cast<F>(static_cast<Bits>(std::bit_cast<Bits>(a) | std::bit_cast<Bits>(b))) : r;
  r = std::isnan(b) ? quietNaN(b) : r;
  return std::isnan(a) ? quietNaN(a) : r;
}

// FCVTZS to 32 bits: toward zero, saturating, NaN gives 0.
inline std::int32_t laneToInt32(float x) {
  if (std::isnan(x))
    return 0;
  if (x >= 2147483648.0f)
    return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0f)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// FRECPE: the 8-bit reciprocal estimate of the architecture's table.
float laneRecipEstimate(float x);
// FRECPS: 2 - a * b with one rounding; 2 for an infinity times a zero.
float laneRecipStep(float a, float b);

// The Cephes single-precision exponential of one lane: inputs clamped to
// +-88.37626, 2^floor(x log2(e) + 0.5) times a degree-5 polynomial. exp(0)
// is 1, large inputs give 2.4061436e38, those below -87.68313 give +0.
float expLane(float x);

inline F32x4 expF32x4(const F32x4 &x) {
  F32x4 y;
  for (int lane = 0; lane < 4; ++lane)
    y[lane] = expLane(x[lane]);
  return y;
}

inline F32x4 loadF32x4(const float *p) { return {p[0], p[1], p[2], p[3]}; }
inline void storeF32x4(float *p, const F32x4 &v) {
  for (int lane = 0; lane < 4; ++lane)
    p[lane] = v[lane];
}

// y[i] = lane(x[i]) for every i below whole, over arrays apart or over one
// array (y == x), in a function of its own: inlined beside the staged loop
// below, GCC vectorised it as groups of blocks with permuted loads and
// stores. The lane comes by value: a lane held by reference is memory the
// stores may reach, and GCC reloaded a captured bound (ClampF's) at every
// element instead of vectorising. Unrolled by four, the vector loop does
// four vectors a step, as the 12-element blocks of Abs did three. GCC's
// own check of the two arrays (one comparison a call) passes y == x, which
// takes the same vector loop: by callgrind, in place and apart run the same
// instructions. Placed as every elementwise row loop is (kxtl/row_loop.h).
template <typename T, typename Index, typename Lane>
KXTL_ROW_LOOP void mapArrays(const T *x, T *y, Index whole, Lane lane) {
#pragma GCC unroll 4
  for (Index i = 0; i < whole; ++i)
    y[i] = lane(x[i]);
}

// Sets y[i] = lane(x[i]) over whole blocks of Step elements and returns how
// many it did (n rounded down to a block), counting in the caller's index
// type. Arrays apart and an output kept over its input's very view take
// mapArrays; where y overlaps x otherwise each block is read whole into a
// local block before any of it is written, which keeps it a vector there,
// where a loop writing as it reads fell back to single elements to keep the
// two apart. Give the lane as a lambda, not a function: each lambda is a
// type of its own, so mapArrays gets an instance per lane that calls it
// directly, where one instance for every function of that signature would
// call through a pointer unless GCC clones it.
template <int Step, typename T, typename Index, typename Lane>
Index mapBlocks(const T *x, T *y, Index n, const Lane &lane) {
  static_assert(!std::is_function_v<Lane> && !std::is_pointer_v<Lane>, "give the lane as a lambda");
  const Index whole = n > 0 ? n / Step * Step : 0;
  const auto from = reinterpret_cast<std::uintptr_t>(x);
  const auto to = reinterpret_cast<std::uintptr_t>(y);
  const auto bytes = static_cast<std::uintptr_t>(whole) * sizeof(T);
  if (to + bytes <= from || from + bytes <= to || to == from) {
    mapArrays(x, y, whole, lane);
    return whole;
  }
  for (Index i = 0; i < whole; i += Step) {
    T block[Step];
    for (int k = 0; k < Step; ++k)
      block[k] = lane(x[i + k]);
    for (int k = 0; k < Step; ++k)
      y[i + k] = block[k];
  }
  return whole;
}

} // namespace kxtl::qvx
