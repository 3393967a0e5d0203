#pragma once

#include <type_traits>

#include "kxtl/half.h"

// The relations of the comparison and logical kernels. f16 widens exactly to
// binary32 and bool8 reads as a truth value, so each relation is the plain
// C++ one on the widened values: IEEE comparisons for the floats (NaN
// compares false, -0 equals +0), false before true for bool8.
namespace kxtl::native::compare {

template <typename T>
auto operand(T value) {
  if constexpr (std::is_same_v<T, half>)
    return static_cast<float>(value);
  else if constexpr (std::is_same_v<T, unsigned char>)
    return value != 0;
  else
    return value;
}

#define KXTL_NATIVE_COMPARE_RULE(name, expression)                                                                    \
  struct name##Rule {                                                                                                  \
    template <typename T>                                                                                              \
    bool operator()(T lhs, T rhs) const {                                                                              \
      const auto a = operand(lhs);                                                                                     \
      const auto b = operand(rhs);                                                                                     \
      return expression;                                                                                               \
    }                                                                                                                  \
  };
KXTL_NATIVE_COMPARE_RULE(LogicalAnd, a != 0 && b != 0)
KXTL_NATIVE_COMPARE_RULE(LogicalOr, a != 0 || b != 0)
KXTL_NATIVE_COMPARE_RULE(LogicalXor, (a != 0) != (b != 0))
KXTL_NATIVE_COMPARE_RULE(Greater, a > b)
KXTL_NATIVE_COMPARE_RULE(Less, a < b)
KXTL_NATIVE_COMPARE_RULE(Equal, a == b)
KXTL_NATIVE_COMPARE_RULE(GreaterEqual, a >= b)
KXTL_NATIVE_COMPARE_RULE(LessEqual, a <= b)
KXTL_NATIVE_COMPARE_RULE(NotEqual, a != b)
#undef KXTL_NATIVE_COMPARE_RULE

} // namespace kxtl::native::compare
