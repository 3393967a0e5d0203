#pragma once

#include <type_traits>

#include "common/element_types.h"

// The element rules of the bitwise kernels: and, or and exclusive or of the
// two's-complement patterns of fout, lhs and rhs of one integer type. Each
// kernel's unit runs them through the body the arithmetic kernels share.
namespace kxtl::native::bitwise {

using BitwiseTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;

template <typename T>
using Pattern = std::make_unsigned_t<T>;

struct AndRule {
  template <typename T>
  T operator()(T a, T b) const {
    return static_cast<T>(static_cast<Pattern<T>>(a) & static_cast<Pattern<T>>(b));
  }
};

struct OrRule {
  template <typename T>
  T operator()(T a, T b) const {
    return static_cast<T>(static_cast<Pattern<T>>(a) | static_cast<Pattern<T>>(b));
  }
};

struct XorRule {
  template <typename T>
  T operator()(T a, T b) const {
    return static_cast<T>(static_cast<Pattern<T>>(a) ^ static_cast<Pattern<T>>(b));
  }
};

} // namespace kxtl::native::bitwise
