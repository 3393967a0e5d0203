#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kxtl/tensor.h"
#include "sort/sort_record.h"

// The row function of TopK: one row along the last axis of the work views at
// a time, ordered as records and its first k written as values and
// positions. The traced twin is the same template with Traced set.
namespace kxtl::native::topk {

struct TopKRowArgs {
  long n;
  long k;
  bool largest;
  const Tensor &input;
  const Tensor &valuesWork;
  const Tensor &indicesWork;
  Tensor &values;
  Tensor &indices;
  const std::vector<long> &tracePoint;
};

// -1, 0 or 1 as a lies below, at or above b: IEEE order with every NaN above
// +inf and all NaNs equal, so that a row with NaN still has a total order.
// +0 and -0 are equal.
template <typename V>
int compareValues(V a, V b) {
  const auto x = sort::comparableValue(a);
  const auto y = sort::comparableValue(b);
  if constexpr (std::is_floating_point_v<decltype(x)>) {
    const bool xNan = std::isnan(x);
    const bool yNan = std::isnan(y);
    if (xNan || yNan)
      return xNan == yNan ? 0 : (xNan ? 1 : -1);
  }
  return x < y ? -1 : (y < x ? 1 : 0);
}

// The two orders on records whose index is the element's true position
// (never narrowed), so that equal values always go by position.
struct LargestFirst {
  template <typename R>
  bool operator()(const R &a, const R &b) const {
    const int order = compareValues(a.value, b.value);
    return order > 0 || (order == 0 && a.index < b.index);
  }
};

struct SmallestFirst {
  template <typename R>
  bool operator()(const R &a, const R &b) const {
    const int order = compareValues(a.value, b.value);
    return order < 0 || (order == 0 && a.index < b.index);
  }
};

// Every row of the call for one value type, the index type chosen here (si8,
// si16, si32 or si64; the entry refuses any other).
template <typename V>
void topKRowsOfValueType(const TopKRowArgs &args, ElementType indexType);

extern template void topKRowsOfValueType<signed char>(const TopKRowArgs &, ElementType);
extern template void topKRowsOfValueType<short>(const TopKRowArgs &, ElementType);
extern template void topKRowsOfValueType<int>(const TopKRowArgs &, ElementType);
extern template void topKRowsOfValueType<long>(const TopKRowArgs &, ElementType);
extern template void topKRowsOfValueType<half>(const TopKRowArgs &, ElementType);
extern template void topKRowsOfValueType<float>(const TopKRowArgs &, ElementType);

} // namespace kxtl::native::topk
