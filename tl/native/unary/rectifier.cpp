// ReLU and LeakyReLU over si8-si64, f16 and f32. Float elements that are
// not negative (NaN and -0 included) keep their bits; negative integers of
// LeakyReLU go through a single-precision product and back by truncation.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

using unary::elementOf;
using unary::runUnary;
using unary::SignedAndFloatTypes;

template <typename T>
bool isNegative(T x) {
  if constexpr (std::is_same_v<T, half>)
    return static_cast<float>(x) < 0.0f;
  else
    return x < 0;
}

// x's bits under a mask that clears them where x is negative, leaving +0: a
// select rather than a branch, which real data's signs would mispredict, and
// one the compiler vectorizes.
template <typename T>
struct ReLUElement {
  using Bits = std::conditional_t<
      sizeof(T) == 1, std::uint8_t,
      std::conditional_t<sizeof(T) == 2, std::uint16_t,
                         std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  T operator()(T x) const {
    const auto keep = static_cast<Bits>(Bits{0} - static_cast<Bits>(!isNegative(x)));
    return std::bit_cast<T>(static_cast<Bits>(std::bit_cast<Bits>(x) & keep));
  }
};

// A float truncated toward zero into I, saturating at I's bounds; NaN is 0.
template <typename I>
I saturatingTruncation(float value) {
  if (std::isnan(value))
    return 0;
  // -2^(w-1) and 2^(w-1) are exact in single precision.
  const float limit = -static_cast<float>(std::numeric_limits<I>::min());
  if (value >= limit)
    return std::numeric_limits<I>::max();
  if (value < -limit)
    return std::numeric_limits<I>::min();
  return static_cast<I>(value);
}

template <typename T>
struct LeakyReLUElement {
  float slope;
  T operator()(T x) const {
    if (!isNegative(x))
      return x;
    if constexpr (std::is_same_v<T, half>) {
      return half(static_cast<float>(x) * slope);
    } else if constexpr (std::is_floating_point_v<T>) {
      return x * slope;
    } else {
      const float product = static_cast<float>(x) * slope;
      // Up to 32 bits: through a saturated si32, then its low bits.
      using Wide = std::conditional_t<sizeof(T) == 8, long, int>;
      return static_cast<T>(saturatingTruncation<Wide>(product));
    }
  }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reLUApart(Tensor &, const Tensor &);

LogicalResult ReLU(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&reLUApart, fout, fin);
}

static LogicalResult reLUApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::ReLUTypes{}, "relu", elementOf<ReLUElement>());
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult leakyReLUApart(Tensor &, const Tensor &, double);

LogicalResult LeakyReLU(Tensor &fout, const Tensor &fin, double slope) {
  return callBesideOutputs<InputReading::elementsInPlace>(&leakyReLUApart, fout, fin, slope);
}

static LogicalResult leakyReLUApart(Tensor &fout, const Tensor &fin, double slope) {
  return runUnary(fout, fin, unary::LeakyReLUTypes{}, "leakyrelu",
                  elementOf<LeakyReLUElement>(static_cast<float>(slope)));
}

} // namespace kxtl::native
