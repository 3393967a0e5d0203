#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "eltwise/elements.h"

// The element conversions of Cast, one per (source, destination, mode).
namespace kxtl::native::cast {

using eltwise::ElementOf;

template <ElementType E>
constexpr bool isFloat = E == ElementType::f16 || E == ElementType::f32 || E == ElementType::f64;

// A floating-point value truncated toward zero and clamped to I's range;
// NaN gives 0, the infinities the bounds.
template <typename I>
I clampFloat(double value) {
  if (std::isnan(value))
    return 0;
  const double t = std::trunc(value);
  // The bounds are powers of two (or 0), exact in binary64.
  constexpr double low = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double beyond = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
  if (t >= beyond)
    return std::numeric_limits<I>::max();
  if (t < low)
    return std::numeric_limits<I>::min();
  return static_cast<I>(t);
}

template <typename D, typename S>
D clampInteger(S value) {
  if (std::cmp_less(value, std::numeric_limits<D>::min()))
    return std::numeric_limits<D>::min();
  if (std::cmp_greater(value, std::numeric_limits<D>::max()))
    return std::numeric_limits<D>::max();
  return static_cast<D>(value);
}

// The signed integer that a plain conversion from a floating-point source
// saturates at before it wraps to a narrow destination: the source's width.
template <ElementType S>
using PlainWidth = std::conditional_t<S == ElementType::f16, std::int16_t,
                                      std::conditional_t<S == ElementType::f32, std::int32_t, std::int64_t>>;

template <ElementType S>
double widen(ElementOf<S> value) {
  return static_cast<double>(value);
}

template <ElementType S, ElementType D, bool Saturate>
ElementOf<D> convert(ElementOf<S> value) {
  using Out = ElementOf<D>;
  if constexpr (S == D) {
    return value;
  } else if constexpr (S == ElementType::bool8) {
    return convert<ElementType::ui8, D, Saturate>(value != 0 ? 1 : 0);
  } else if constexpr (D == ElementType::f16) {
    // f64 rounds through f32: two roundings.
    if constexpr (S == ElementType::f64)
      return half(static_cast<float>(value));
    else if constexpr (S == ElementType::f32)
      return half(value);
    else
      return half(static_cast<float>(value)); // exact below 2^24; beyond, infinity either way
  } else if constexpr (isFloat<D>) {
    if constexpr (S == ElementType::f16)
      return static_cast<Out>(static_cast<float>(value));
    else
      return static_cast<Out>(value);
  } else if constexpr (D == ElementType::bool8) {
    if constexpr (Saturate) {
      // 1 from a value whose truncation is at least 1.
      if constexpr (isFloat<S>)
        return clampFloat<std::int64_t>(widen<S>(value)) >= 1 ? 1 : 0;
      else
        return value >= 1 ? 1 : 0;
    } else {
      if constexpr (isFloat<S>)
        return widen<S>(value) != 0.0 ? 1 : 0; // NaN is not zero, -0.0 is
      else
        return value != 0 ? 1 : 0;
    }
  } else if constexpr (!isFloat<S>) {
    if constexpr (Saturate)
      return clampInteger<Out>(value);
    else
      return static_cast<Out>(value); // modulo 2^N
  } else if constexpr (Saturate || sizeof(Out) >= 4 || (S == ElementType::f16 && D == ElementType::ui16)) {
    return clampFloat<Out>(widen<S>(value));
  } else {
    // Narrow destinations in the plain mode: saturate at the source's
    // signed width, then keep the low bits; the same rule for every element.
    return static_cast<Out>(clampFloat<PlainWidth<S>>(widen<S>(value)));
  }
}

} // namespace kxtl::native::cast
