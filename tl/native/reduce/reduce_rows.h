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

// The rows of fin as 2-D slabs, for untraced reductions that go along many
// rows at once: at each coordinate of fin's axes but the last two, the rows
// of the axis before the last (count, one when fin has rank 1) with their
// elements along the last axis (length). Row j's element i lies at
// base[j * rowStep + i * elementStep] and its result goes to
// target[j * targetStep]; steps are in elements and may be negative. A
// slab reducer keeps each row's own order of arithmetic, so its results are
// those of the row walk; it gains from taking element i of many rows in one
// pass, which for rows across fin's memory (a reduction over a leading axis
// leaves them so) reads fin's dense lines in order instead of copying it.
template <typename In, typename Out>
struct RowSlab {
  const In *base;
  long count;
  long rowStep;
  long length;
  long elementStep;
  Out *target;
  long targetStep;
};

// Calls slab(RowSlab) for each slab in row-major order of the leading
// coordinates and returns true; false, calling nothing, when a tensor holds
// no data or a stride is no whole number of elements (the row walk serves
// those).
template <typename In, typename Out, typename Slab>
bool walkRowSlabs(const Tensor &fout, const Tensor &fin, Slab &&slab) {
  if (!fin.hasData() || !fout.hasData() || fin.rank < 1 || fout.rank != fin.rank)
    return false;
  const std::int64_t rank = fin.rank;
  const auto inWidth = static_cast<long>(sizeof(In));
  const auto outWidth = static_cast<long>(sizeof(Out));
  for (std::int64_t i = 0; i < rank; ++i)
    if (fin.strides[i] % inWidth != 0 || fout.strides[i] % outWidth != 0)
      return false;
  const In *inBase = fin.getData<In>().data();
  Out *outBase = fout.getMutableData<Out>().data();
  const bool twoD = rank >= 2;
  const std::int64_t leadingRank = twoD ? rank - 2 : 0;
  const ude::ArrayRef<long> leading = fin.getShape().take_front(static_cast<std::size_t>(leadingRank));
  long slabs = 1;
  for (long extent : leading)
    slabs *= extent;
  // The coordinate counted up in place: nothing is allocated between the
  // slabs' writes, so that no failure leaves fout half written.
  long coordinate[Tensor::maxRank] = {};
  for (long index = 0; index < slabs; ++index) {
    if (index > 0)
      for (std::size_t d = leading.size(); d-- > 0;) {
        if (++coordinate[d] < leading[d])
          break;
        coordinate[d] = 0;
      }
    long inOffset = 0;
    long outOffset = 0;
    for (std::int64_t axis = 0; axis < leadingRank; ++axis) {
      inOffset += coordinate[static_cast<std::size_t>(axis)] * (fin.strides[axis] / inWidth);
      outOffset += coordinate[static_cast<std::size_t>(axis)] * (fout.strides[axis] / outWidth);
    }
    slab(RowSlab<In, Out>{inBase + inOffset, twoD ? fin.shape[rank - 2] : 1,
                          twoD ? fin.strides[rank - 2] / inWidth : 0, fin.shape[rank - 1],
                          fin.strides[rank - 1] / inWidth, outBase + outOffset,
                          twoD ? fout.strides[rank - 2] / outWidth : 0});
  }
  return true;
}

// The rows of a slab taken this many at a time: their running states fit in
// a small array, and a pass over element i of them reads a dense line of fin
// when the rows lie across its memory.
constexpr long slabRowsAtOnce = 1024;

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
