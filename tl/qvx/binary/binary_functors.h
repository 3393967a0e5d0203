#pragma once

// The element rules of the fast binary kernels, one functor template per
// operation, applied as Op(lhs element, rhs element). bool8 elements are
// bytes (Bool8): their rules are given on the stored byte, so that a byte
// other than 0 and 1 is no undefined value. Integer arithmetic wraps in
// unsigned arithmetic and never traps.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "binary/arithmetic_rules.h"

namespace kxtl::qvx {

// One bool8 element: the stored byte.
enum class Bool8 : std::uint8_t {};

inline std::uint8_t byteOf(Bool8 b) { return static_cast<std::uint8_t>(b); }
inline Bool8 bool8Of(unsigned value) { return static_cast<Bool8>(static_cast<std::uint8_t>(value)); }
inline Bool8 truth(bool value) { return bool8Of(value ? 1u : 0u); }
// The comparisons store their bool8 results as unsigned char, the type that
// may alias every operand: an output may overlap a one-byte input.
inline std::uint8_t flag(bool value) { return value ? 1 : 0; }

template <typename T> inline constexpr bool isBool8 = std::is_same_v<T, Bool8>;
template <typename T> inline constexpr bool isSignedInteger = std::is_integral_v<T> &&std::is_signed_v<T>;
template <typename T> inline constexpr bool isUnsignedInteger = std::is_integral_v<T> &&std::is_unsigned_v<T>;

template <typename T> using Unsigned = std::make_unsigned_t<T>;

// The result element type of a functor over T.
template <typename Op, typename T> using ResultOf = decltype(Op{}(T{}, T{}));

template <typename T> struct binary_op_add {
  T operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return truth(unsigned{byteOf(l)} + unsigned{byteOf(r)} != 0);
    else if constexpr (std::is_integral_v<T>)
      return static_cast<T>(static_cast<Unsigned<T>>(static_cast<Unsigned<T>>(l) + static_cast<Unsigned<T>>(r)));
    else
      return l + r;
  }
};

template <typename T> struct binary_op_sub {
  T operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return bool8Of(byteOf(l) ^ byteOf(r));
    else if constexpr (std::is_integral_v<T>)
      return static_cast<T>(static_cast<Unsigned<T>>(static_cast<Unsigned<T>>(l) - static_cast<Unsigned<T>>(r)));
    else
      return l - r;
  }
};

template <typename T> struct binary_op_mul {
  T operator()(T l, T r) const {
    if constexpr (isBool8<T>) {
      return bool8Of(byteOf(l) & byteOf(r));
    } else if constexpr (std::is_integral_v<T>) {
      // At least unsigned int, so that two ui16 operands cannot overflow a
      // promoted int.
      using Wide = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, Unsigned<T>>;
      return static_cast<T>(static_cast<Wide>(static_cast<Unsigned<T>>(l)) *
                            static_cast<Wide>(static_cast<Unsigned<T>>(r)));
    } else {
      return l * r;
    }
  }
};

// Signed quotients truncate, x / 0 is 0 and the most negative value over -1
// is itself; unsigned quotients round down with x / 0 = 0; bool8 keeps lhs.
template <typename T> struct binary_op_div {
  T operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return l;
    else if constexpr (isUnsignedInteger<T>)
      return r == 0 ? T{0} : static_cast<T>(l / r);
    else
      return native::arithmetic::DivRule{}(l, r);
  }
};

// lhs wins on NaN and on ties. bool8: a greater rhs byte gives 1, else the
// lhs byte.
template <typename T> struct binary_op_max {
  T operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return byteOf(r) > byteOf(l) ? bool8Of(1) : l;
    else
      return native::arithmetic::MaxRule{}(l, r);
  }
};

// bool8: the lhs byte when the rhs byte is not below it, else 0.
template <typename T> struct binary_op_min {
  T operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return byteOf(r) >= byteOf(l) ? l : bool8Of(0);
    else
      return native::arithmetic::MinRule{}(l, r);
  }
};

// The float tolerance is the format's machine epsilon, strictly below.
template <typename T> struct binary_op_equal {
  std::uint8_t operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return flag(byteOf(l) == byteOf(r));
    else if constexpr (std::is_floating_point_v<T>)
      return flag(std::fabs(l - r) < std::numeric_limits<T>::epsilon());
    else
      return flag(l == r);
  }
};

template <typename T> struct binary_op_greater {
  std::uint8_t operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return flag(byteOf(l) > byteOf(r));
    else
      return flag(l > r);
  }
};

template <typename T> struct binary_op_greaterorequal {
  std::uint8_t operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return flag(byteOf(l) >= byteOf(r));
    else
      return flag(l >= r);
  }
};

// bool8: a non-zero lhs byte gives 0, a zero one passes the rhs byte.
template <typename T> struct binary_op_less {
  std::uint8_t operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return byteOf(l) != 0 ? std::uint8_t{0} : byteOf(r);
    else
      return flag(l < r);
  }
};

// bool8: a zero lhs byte gives 1, another passes the rhs byte.
template <typename T> struct binary_op_lessorequal {
  std::uint8_t operator()(T l, T r) const {
    if constexpr (isBool8<T>)
      return byteOf(l) == 0 ? std::uint8_t{1} : byteOf(r);
    else
      return flag(l <= r);
  }
};

template <typename T> struct binary_op_and {
  Bool8 operator()(Bool8 l, Bool8 r) const { return byteOf(l) == 0 ? bool8Of(0) : r; }
};

template <typename T> struct binary_op_or {
  Bool8 operator()(Bool8 l, Bool8 r) const { return byteOf(l) != 0 ? bool8Of(1) : r; }
};

// A binary64 value toward zero into Target, saturating; NaN gives 0.
template <typename Target> Target saturateToward(double v) {
  if (std::isnan(v))
    return 0;
  // The first value beyond the range, exact in binary64.
  constexpr double above = static_cast<double>(std::numeric_limits<Target>::max() / 2 + 1) * 2.0;
  constexpr double lowest = static_cast<double>(std::numeric_limits<Target>::min());
  if (v >= above)
    return std::numeric_limits<Target>::max();
  if (v <= lowest)
    return std::numeric_limits<Target>::min();
  return static_cast<Target>(v);
}

// Through binary64 pow: 8- to 32-bit results saturate at the 32-bit bounds
// of their signedness and keep their low bits; 64-bit ones at their own.
template <typename T> struct binary_op_pow {
  T operator()(T l, T r) const {
    if constexpr (isBool8<T>) {
      return truth(std::pow(static_cast<double>(byteOf(l)), static_cast<double>(byteOf(r))) != 0.0);
    } else if constexpr (std::is_floating_point_v<T>) {
      return std::pow(l, r);
    } else {
      const double power = std::pow(static_cast<double>(l), static_cast<double>(r));
      using Saturated =
          std::conditional_t<sizeof(T) == 8, T, std::conditional_t<isSignedInteger<T>, std::int32_t, std::uint32_t>>;
      const Saturated saturated = saturateToward<Saturated>(power);
      return static_cast<T>(static_cast<Unsigned<T>>(static_cast<Unsigned<Saturated>>(saturated)));
    }
  }
};

} // namespace kxtl::qvx
