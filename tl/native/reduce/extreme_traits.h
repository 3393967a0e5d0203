#pragma once

// What each element type of the max/min reductions decides: how an element
// is stored and read, where the running value starts, how two values
// compare, how a value prints in a trace line and how a result is stored.

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "common/element_types.h"
#include "kxtl/element_type.h"
#include "kxtl/half.h"

namespace kxtl::native {

// The eleven types the max/min reductions dispatch on, and the nine integer
// and boolean ones a position can be stored in.
using ExtremeTypes = ElementTypes<ElementType::si8, ElementType::ui8, ElementType::bool8, ElementType::f16,
                                  ElementType::si16, ElementType::ui16, ElementType::f32, ElementType::si32,
                                  ElementType::ui32, ElementType::si64, ElementType::ui64>;
using PositionTypes = ElementTypes<ElementType::si8, ElementType::ui8, ElementType::bool8, ElementType::si16,
                                   ElementType::ui16, ElementType::si32, ElementType::ui32, ElementType::si64,
                                   ElementType::ui64>;

// The value of a trace line, in the type's print form.
std::string extremeText(int value);
std::string extremeText(unsigned value);
std::string extremeText(long value);
std::string extremeText(unsigned long value);
std::string extremeText(float value);
std::string extremeText(bool value);

// Stored: the element as it lies in memory. Running: the running value
// (bool8 holds a truth value, not its byte). Key: what comparisons see
// (f16 widened exactly to f32). Printed: the print form.
template <typename Stored, typename Running, typename Key, typename Printed>
struct ExtremeRule {
  using Element = Stored;
  using Value = Running;
  static Value read(Element element) {
    if constexpr (std::is_same_v<Value, bool>)
      return element != 0;
    else
      return element;
  }
  // Strict and in the type's own order; false against a NaN.
  static bool greater(Value a, Value b) { return static_cast<Key>(a) > static_cast<Key>(b); }
  static bool less(Value a, Value b) { return static_cast<Key>(a) < static_cast<Key>(b); }
  static std::string print(Value value) { return extremeText(static_cast<Printed>(static_cast<Key>(value))); }
};

template <ElementType E>
struct ExtremeTraits;

// Integers start at their extremes.
template <typename T, typename Printed>
struct IntegerExtreme : ExtremeRule<T, T, T, Printed> {
  static constexpr T lowest() { return std::numeric_limits<T>::lowest(); }
  static constexpr T highest() { return std::numeric_limits<T>::max(); }
};

template <>
struct ExtremeTraits<ElementType::si8> : IntegerExtreme<signed char, int> {};
template <>
struct ExtremeTraits<ElementType::ui8> : IntegerExtreme<unsigned char, unsigned> {};
template <>
struct ExtremeTraits<ElementType::si16> : IntegerExtreme<short, int> {};
template <>
struct ExtremeTraits<ElementType::ui16> : IntegerExtreme<unsigned short, unsigned> {};
template <>
struct ExtremeTraits<ElementType::si32> : IntegerExtreme<int, int> {};
template <>
struct ExtremeTraits<ElementType::ui32> : IntegerExtreme<unsigned, unsigned> {};
template <>
struct ExtremeTraits<ElementType::si64> : IntegerExtreme<long, long> {};
template <>
struct ExtremeTraits<ElementType::ui64> : IntegerExtreme<unsigned long, unsigned long> {};

// Any non-zero byte is true; false orders before true.
template <>
struct ExtremeTraits<ElementType::bool8> : ExtremeRule<unsigned char, bool, bool, bool> {
  static constexpr bool lowest() { return false; }
  static constexpr bool highest() { return true; }
};

// The floats start at their finite extremes, so that NaN and the infinity
// beyond the start never win.
template <>
struct ExtremeTraits<ElementType::f16> : ExtremeRule<half, half, float, float> {
  static constexpr half lowest() { return half::fromBits(0xFBFF); }
  static constexpr half highest() { return half::fromBits(0x7BFF); }
};
template <>
struct ExtremeTraits<ElementType::f32> : ExtremeRule<float, float, float, float> {
  static constexpr float lowest() { return std::numeric_limits<float>::lowest(); }
  static constexpr float highest() { return std::numeric_limits<float>::max(); }
};

// The extreme value into fout: unchanged into its own type, a truth value
// as 1 or 0.
template <ElementType Out, typename Value>
typename ExtremeTraits<Out>::Element storeValue(Value value) {
  using Element = typename ExtremeTraits<Out>::Element;
  if constexpr (std::is_same_v<Value, bool>)
    return static_cast<Element>(value ? 1 : 0);
  else
    return static_cast<Element>(value);
}

// A position into fout: the low bits of the 32-bit position, zero-extended
// into 64 bits; bool8 holds whether it is not 0.
template <ElementType Out>
typename ExtremeTraits<Out>::Element storePosition(std::uint32_t position) {
  using Element = typename ExtremeTraits<Out>::Element;
  if constexpr (Out == ElementType::bool8)
    return static_cast<Element>(position != 0 ? 1 : 0);
  else
    return static_cast<Element>(position);
}

} // namespace kxtl::native
