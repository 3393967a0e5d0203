#pragma once

#include <type_traits>

#include "kxtl/half.h"

// The records the row sorts order and their two orders. A record moves only
// as a whole; its index is the element's position along the sorted axis,
// stored in the index type (narrowed when the type cannot hold it).
namespace kxtl::native::sort {

template <typename V, typename I>
struct SortRecord {
  V value;
  I index;
};

// Values compare by IEEE rules for f16 and f32 (f16 widened exactly), as
// signed integers otherwise.
template <typename V>
auto comparableValue(V value) {
  if constexpr (std::is_same_v<V, half>)
    return static_cast<float>(halfBitsToDouble(value.bits));
  else
    return value;
}

// Whether a goes before b: increasing or decreasing values, equal values by
// the smaller stored index in both orders. A NaN value is unordered with
// every record, so neither order is a strict weak order on a row with NaN.
struct AscendingBefore {
  template <typename R>
  bool operator()(const R &a, const R &b) const {
    const auto x = comparableValue(a.value);
    const auto y = comparableValue(b.value);
    return x < y || (x == y && a.index < b.index);
  }
};

struct DescendingBefore {
  template <typename R>
  bool operator()(const R &a, const R &b) const {
    const auto x = comparableValue(a.value);
    const auto y = comparableValue(b.value);
    return x > y || (x == y && a.index < b.index);
  }
};

} // namespace kxtl::native::sort
