#pragma once

// The row walk of the reduction callbacks: one output element per row of
// fin's last axis, in row-major order of the leading axes, and the element
// conversions through binary32 that the reductions share.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/binary_row.h"
#include "common/element_types.h"
#include "kxtl/contiguous.h"
#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"

namespace kxtl::native {

// Whether the type is one of the list.
template <ElementType... E>
bool isListed(ElementType type, ElementTypes<E...>) {
  return ((type == E) || ...);
}

// A binary32 value truncated toward zero, saturated at the type's range; NaN
// gives 0.
inline std::int32_t truncateToInt32(float value) {
  if (std::isnan(value))
    return 0;
  if (value >= 2147483648.0f)
    return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}
inline std::int64_t truncateToInt64(float value) {
  if (std::isnan(value))
    return 0;
  if (value >= 9223372036854775808.0f)
    return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0f)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// An element as binary32: f16 widened exactly, integers rounded to nearest.
template <typename In>
float toBinary32(In value) {
  return static_cast<float>(value);
}

// A binary32 result as an output element: f16 rounded to nearest (ties to
// even, 65520 and above to infinity); si8 and si16 keep the low bits of the
// saturated 32-bit integer, so 300 stores 44 in si8.
template <typename Out>
Out fromBinary32(float value) {
  if constexpr (std::is_same_v<Out, float>)
    return value;
  else if constexpr (std::is_same_v<Out, half>)
    return half(value);
  else if constexpr (std::is_same_v<Out, long>)
    return truncateToInt64(value);
  else
    return static_cast<Out>(truncateToInt32(value));
}

// The checks before a walk writes: fout must have data when fin has rows,
// and no row may be longer than the loop's position counter can reach.
// Failures: "<op> fout has no data", "<op> slice of <m> elements is longer
// than <limit>".
LogicalResult checkRows(const Tensor &fout, const Tensor &fin, std::int64_t longestSlice, std::string_view op);

// Calls row(c, elements, target) for every leading coordinate c of fin (its
// axes but the last; one row for rank 0 or 1), in row-major order: elements
// is the row (empty when fin has no data), target the fout element (c, 0).
// The walk works on fin and fout made dense from denseFrom (-1: the last
// axis only, 0: the whole tensor) and writes a copied fout back.
template <typename In, typename Out, typename Row>
void walkRows(Tensor &fout, const Tensor &fin, std::int64_t denseFrom, Row &&row) {
  const Tensor finDense = toContiguous(fin, denseFrom);
  const Tensor foutDense = toContiguous(fout, denseFrom);
  forEachLineWithEmptyRows(finDense, [&](ude::ArrayRef<long> coordinate) {
    const ude::ArrayRef<In> elements = finDense.getSubTensor(coordinate).getData<In>();
    Out &target = foutDense.getSubTensor(coordinate).getMutableData<Out>()[0];
    row(coordinate, elements, target);
  });
  fillIfNotSameView(fout, foutDense);
}

// Whether the trace point names the output element (leading, 0) of a row;
// if so foutText is its coordinate text.
inline bool tracesRow(const TraceRecord &trace, ude::ArrayRef<long> leading, std::string &foutText) {
  const long zero = 0;
  if (!matchesTracePoint(trace.point, leading, ude::ArrayRef<long>(zero)))
    return false;
  foutText = formatCoord(leading, ude::ArrayRef<long>(zero));
  return true;
}

} // namespace kxtl::native
