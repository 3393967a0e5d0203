#pragma once
// What the scatter kernels share about elements: the C++ type a value type is
// held in, the index and value types they admit, and the element rules that
// combine an update into its target.

#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/element_types.h"
#include "config/gather_scatter_config.h"
#include "kxtl/element_type.h"
#include "kxtl/half.h"

namespace kxtl::native::scatter {

// The C++ type of an element of type E. bool8 is its byte, so that any
// non-zero byte reads as true.
template <ElementType E>
struct Value {
  using type = ElementOf<E>;
};
template <>
struct Value<ElementType::ui8> {
  using type = unsigned char;
};
template <>
struct Value<ElementType::ui16> {
  using type = unsigned short;
};
template <>
struct Value<ElementType::ui32> {
  using type = unsigned int;
};
template <>
struct Value<ElementType::ui64> {
  using type = unsigned long;
};
template <ElementType E>
using ValueOf = typename Value<E>::type;

// The value types of the scatters; ScatterMean takes them but bool8.
using ElementValueTypes =
    ElementTypes<ElementType::si8, ElementType::ui8, ElementType::bool8, ElementType::f16, ElementType::si16,
                 ElementType::ui16, ElementType::f32, ElementType::si32, ElementType::ui32, ElementType::f64,
                 ElementType::si64, ElementType::ui64>;

// The value types of the mean scatters: those that have a quotient.
using MeanValueTypes = ElementTypes<ElementType::si8, ElementType::ui8, ElementType::f16, ElementType::si16,
                                    ElementType::ui16, ElementType::f32, ElementType::si32, ElementType::ui32,
                                    ElementType::f64, ElementType::si64, ElementType::ui64>;

using IndexTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;

template <ScatterReduceMode... M>
struct Modes {};
template <ScatterReduceMode M>
using ModeTag = std::integral_constant<ScatterReduceMode, M>;

// Calls body(ModeTag<M>) for the listed M equal to mode; false when mode is
// not listed.
template <ScatterReduceMode... M, typename Body>
bool selectMode(ScatterReduceMode mode, Modes<M...>, Body &&body) {
  return ((mode == M ? (body(ModeTag<M>{}), true) : false) || ...);
}

using ReduceModes = Modes<ScatterReduceMode::none, ScatterReduceMode::min, ScatterReduceMode::max,
                          ScatterReduceMode::add, ScatterReduceMode::mul>;

inline bool isIndexType(ElementType type) {
  return selectElementType(type, IndexTypes{}, [](auto) {});
}

// binary16 add and mul. Both operands widen exactly to binary32, where one
// operation rounded once more to binary16 gives the correctly rounded half
// result (binary32 holds more than twice binary16's precision). NaNs are
// chosen explicitly, as binary16 hardware without default-NaN mode does: a
// signalling NaN wins over a quiet one, between two of a kind the left
// operand wins, and the winner is made quiet; an invalid operation on
// numbers gives the quiet NaN 0x7E00 (binary32 would give the host's
// default NaN, whose sign differs between hosts).
namespace half_arithmetic {
constexpr bool isNan(std::uint16_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0; }
constexpr bool isSignalling(std::uint16_t bits) { return isNan(bits) && (bits & 0x0200) == 0; }
constexpr std::uint16_t nanOperand(std::uint16_t a, std::uint16_t b) {
  const std::uint16_t winner = isSignalling(a) ? a : isSignalling(b) ? b : isNan(a) ? a : b;
  return static_cast<std::uint16_t>(winner | 0x0200);
}
template <typename Op>
half apply(half a, half b, Op op) {
  if (isNan(a.bits) || isNan(b.bits))
    return half::fromBits(nanOperand(a.bits, b.bits));
  const float result = op(static_cast<float>(a), static_cast<float>(b));
  if (result != result)
    return half::fromBits(0x7E00);
  return half(result);
}
} // namespace half_arithmetic

inline half addHalf(half a, half b) {
  return half_arithmetic::apply(a, b, [](float x, float y) { return x + y; });
}
inline half mulHalf(half a, half b) {
  return half_arithmetic::apply(a, b, [](float x, float y) { return x * y; });
}

// Whether a value type takes a mode: bool8 has no order, so min and max are
// no combination of truth values, and a count is no truth value.
template <ElementType V, ScatterReduceMode M>
constexpr bool admitsMode() {
  return V != ElementType::bool8 || M == ScatterReduceMode::none || M == ScatterReduceMode::add ||
         M == ScatterReduceMode::mul;
}

// out combined with upd by mode M. Integers wrap (unsigned arithmetic at
// the value's width); floating min and max keep out only when it is strictly
// smaller (larger), so a NaN on either side or a tie stores the update.
template <ElementType V, ScatterReduceMode M>
inline ValueOf<V> combine(ValueOf<V> out, ValueOf<V> upd) {
  using T = ValueOf<V>;
  static_assert(admitsMode<V, M>());
  if constexpr (V == ElementType::bool8) {
    if constexpr (M == ScatterReduceMode::none)
      return upd != 0 ? 1 : 0;
    else if constexpr (M == ScatterReduceMode::add)
      return (out != 0 || upd != 0) ? 1 : 0;
    else
      return (out != 0 && upd != 0) ? 1 : 0;
  } else if constexpr (M == ScatterReduceMode::none) {
    return upd;
  } else if constexpr (std::is_same_v<T, half>) {
    if constexpr (M == ScatterReduceMode::min)
      return static_cast<float>(out) < static_cast<float>(upd) ? out : upd;
    else if constexpr (M == ScatterReduceMode::max)
      return static_cast<float>(upd) < static_cast<float>(out) ? out : upd;
    else if constexpr (M == ScatterReduceMode::add)
      return addHalf(out, upd);
    else
      return mulHalf(out, upd);
  } else if constexpr (std::is_floating_point_v<T>) {
    if constexpr (M == ScatterReduceMode::min)
      return out < upd ? out : upd;
    else if constexpr (M == ScatterReduceMode::max)
      return upd < out ? out : upd;
    else if constexpr (M == ScatterReduceMode::add)
      return out + upd;
    else
      return out * upd;
  } else {
    using U = std::make_unsigned_t<T>;
    if constexpr (M == ScatterReduceMode::min)
      return out <= upd ? out : upd;
    else if constexpr (M == ScatterReduceMode::max)
      return out >= upd ? out : upd;
    else if constexpr (M == ScatterReduceMode::add)
      return static_cast<T>(static_cast<U>(static_cast<U>(out) + static_cast<U>(upd)));
    else
      // Promoted to unsigned int at least, so that a short product cannot
      // overflow a signed int.
      return static_cast<T>(static_cast<U>(static_cast<std::uint64_t>(static_cast<U>(out)) *
                                           static_cast<std::uint64_t>(static_cast<U>(upd))));
  }
}

// The ND scatters' rule: min and max replace out only by an update that is
// strictly smaller (larger), so a tie or a NaN on either side keeps out;
// the other modes as combine.
template <ElementType V, ScatterReduceMode M>
inline ValueOf<V> combineKeeping(ValueOf<V> out, ValueOf<V> upd) {
  if constexpr (V != ElementType::bool8 && M == ScatterReduceMode::min) {
    if constexpr (std::is_same_v<ValueOf<V>, half>)
      return static_cast<float>(upd) < static_cast<float>(out) ? upd : out;
    else
      return upd < out ? upd : out;
  } else if constexpr (V != ElementType::bool8 && M == ScatterReduceMode::max) {
    if constexpr (std::is_same_v<ValueOf<V>, half>)
      return static_cast<float>(out) < static_cast<float>(upd) ? upd : out;
    else
      return out < upd ? upd : out;
  } else {
    return combine<V, M>(out, upd);
  }
}

// out + 1 in the value's type: integers wrap, floats round.
template <ElementType V>
inline ValueOf<V> countUp(ValueOf<V> out) {
  using T = ValueOf<V>;
  static_assert(V != ElementType::bool8);
  if constexpr (std::is_same_v<T, half>)
    return addHalf(out, half::fromBits(0x3C00));
  else if constexpr (std::is_floating_point_v<T>)
    return out + T(1);
  else
    return combine<V, ScatterReduceMode::add>(out, T(1));
}

// value truncated toward zero into Int, saturating at Int's bounds; NaN
// gives 0. The bounds are tested before the cast, which is only defined
// for values Int holds.
template <typename Int, typename Float>
Int truncateSaturating(Float value) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  using Limits = std::numeric_limits<Int>;
  if (value != value)
    return 0;
  // 2^digits, exact in every floating type: the first value past Int's range.
  constexpr Float above = static_cast<Float>(Limits::max() / 2 + 1) * Float(2);
  if (value >= above)
    return Limits::max();
  if (value < static_cast<Float>(Limits::min()))
    return Limits::min();
  return static_cast<Int>(value);
}

// The integer of a byte width and signedness.
template <std::size_t Bytes, bool Signed>
using IntOfWidth = std::conditional_t<
    Bytes == 1, std::conditional_t<Signed, signed char, unsigned char>,
    std::conditional_t<Bytes == 2, std::conditional_t<Signed, short, unsigned short>,
                       std::conditional_t<Bytes == 4, std::conditional_t<Signed, int, unsigned int>,
                                          std::conditional_t<Signed, long, unsigned long>>>>;

// An update of type U as a value of type O, before it is combined:
// - into an integer, an integer keeps its value modulo O's width; a float
//   is truncated toward zero into an integer of O's signedness, saturating,
//   of 16 bits for f16 and 32 for f32 and f64 (64 for 64-bit outputs, and at
//   least O's width), and that integer's low bits are kept;
// - into a float, every value is rounded once from its own value (f64 to
//   f16 directly, an integer straight to the float);
// - into its own type, a value keeps its bits (a bool8 its byte).
template <ElementType U, ElementType O>
ValueOf<O> convertScatterUpdate(ValueOf<U> update) {
  using From = ValueOf<U>;
  using To = ValueOf<O>;
  // bool8 has no conversion to or from another type.
  static_assert((U == ElementType::bool8) == (O == ElementType::bool8));
  if constexpr (U == O) {
    return update;
  } else if constexpr (std::is_same_v<To, half>) {
    // Integers pass through double: exact up to 2^53, and beyond that any
    // rounding stays above the largest half, so the result is infinity.
    return half(update);
  } else if constexpr (std::is_floating_point_v<To>) {
    if constexpr (std::is_same_v<From, half>)
      return static_cast<To>(static_cast<float>(update));
    else
      return static_cast<To>(update);
  } else {
    using Bits = std::make_unsigned_t<To>;
    if constexpr (std::is_integral_v<From>) {
      return static_cast<To>(static_cast<Bits>(update));
    } else {
      constexpr std::size_t narrowest = std::is_same_v<From, half> ? 2 : 4;
      using Wide = IntOfWidth<(sizeof(To) > narrowest ? sizeof(To) : narrowest), std::is_signed_v<To>>;
      using Float = std::conditional_t<std::is_same_v<From, half>, float, From>;
      return static_cast<To>(static_cast<Bits>(truncateSaturating<Wide>(static_cast<Float>(update))));
    }
  }
}

// sum / count in the value's type. The quotient is single precision but for
// f64, which divides in double; integers go through a 32-bit integer of
// their signedness (64-bit for si64 and ui64), truncated toward zero and
// saturating, and keep its low bits.
template <ElementType V>
ValueOf<V> meanOf(ValueOf<V> sum, long count) {
  using T = ValueOf<V>;
  if constexpr (V == ElementType::f64) {
    return sum / static_cast<double>(count);
  } else if constexpr (V == ElementType::f16) {
    return half(static_cast<float>(sum) / static_cast<float>(count));
  } else if constexpr (V == ElementType::f32) {
    return sum / static_cast<float>(count);
  } else {
    const float quotient = static_cast<float>(sum) / static_cast<float>(count);
    using Wide = IntOfWidth<(sizeof(T) == 8 ? 8 : 4), std::is_signed_v<T>>;
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(truncateSaturating<Wide>(quotient)));
  }
}

} // namespace kxtl::native::scatter
