#pragma once

#include <type_traits>

#include "binary/arithmetic_rules.h"
#include "common/element_types.h"
#include "kxtl/half.h"

// The element rules of Sub and Mul. Integers wrap at their width (computed
// in unsigned arithmetic, so no overflow is undefined); f16 computes in
// binary32 and rounds once, which gives the binary16 result exactly; bool8
// Mul is the logical and of two truth values, never a byte product.
namespace kxtl::native::arithmetic {

struct SubRule {
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (isInteger<T>)
      return static_cast<T>(static_cast<WideUnsigned<T>>(a) - static_cast<WideUnsigned<T>>(b));
    else if constexpr (std::is_same_v<T, half>)
      return half(static_cast<float>(a) - static_cast<float>(b));
    else
      return a - b;
  }
};

struct MulRule {
  bool operator()(unsigned char a, unsigned char b) const { return a != 0 && b != 0; }

  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (isInteger<T>)
      return static_cast<T>(static_cast<WideUnsigned<T>>(a) * static_cast<WideUnsigned<T>>(b));
    else if constexpr (std::is_same_v<T, half>)
      return half(static_cast<float>(a) * static_cast<float>(b));
    else
      return a * b;
  }
};

// Mul also takes bool8; Sub takes the arithmetic types only.
using MulTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                              ElementType::f16, ElementType::f32, ElementType::f64, ElementType::bool8>;

} // namespace kxtl::native::arithmetic
