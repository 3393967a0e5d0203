#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

// What the index kernels, gathers and scatters alike, share: the index types
// they read and the walk over an index tensor's rows.
namespace kxtl::native {

// Calls body with a zero of the C++ type that holds elements of an index
// type: si8, si16, si32 and si64, and ui8 when acceptUnsigned8 is set. False,
// without a call, for any other type.
template <typename Body>
bool withIndexType(ElementType type, bool acceptUnsigned8, Body &&body) {
  switch (type) {
  case ElementType::si8: body(static_cast<signed char>(0)); return true;
  case ElementType::ui8:
    if (!acceptUnsigned8)
      return false;
    body(static_cast<unsigned char>(0));
    return true;
  case ElementType::si16: body(static_cast<short>(0)); return true;
  case ElementType::si32: body(static_cast<int>(0)); return true;
  case ElementType::si64: body(static_cast<long>(0)); return true;
  default: return false;
  }
}

// Calls visit(coord, values) for every row of index, the coordinates over all
// its dimensions but the last in row-major order (one row with the empty
// coordinate for rank 0); values is the row's typed span (empty for a row
// without elements). Stops when visit returns false and returns false then;
// false at once for a row count beyond 64 bits, which no index can hold.
template <typename I, typename Visit>
bool forEachIndexRow(const Tensor &index, Visit &&visit) {
  const ude::ArrayRef<long> shape = index.getShape();
  const ude::ArrayRef<long> outer = index.rank > 0 ? shape.take_front(shape.size() - 1) : shape;
  const std::optional<std::int64_t> rowCount = checkedElementCount(outer);
  if (!rowCount)
    return false;
  // Rows whose elements are not dense are read from one dense copy, taken
  // before the first row: a writer's output may hold rows already written
  // when a later allocation fails. The coordinate is counted in place.
  const Tensor rows = index.rank > 0 ? toContiguous(index, index.rank - 1) : index;
  long coord[Tensor::maxRank] = {};
  const ude::ArrayRef<long> at(coord, outer.size());
  const long count = *rowCount;
  for (long i = 0; i < count; ++i) {
    if (!visit(at, rows.getSubTensor(at).getData<I>()))
      return false;
    for (std::size_t d = outer.size(); d-- > 0;) {
      if (++coord[d] < outer[d])
        break;
      coord[d] = 0;
    }
  }
  return true;
}

// The first index value outside [-n, n) of its extent n (a negative value
// counts from the end), in the order forEachIndexRow walks them: entry j of
// a row has the extent extentOf(j). place is the value's coordinate in index
// (the row's, then j); none when every value lies in range, or index has
// more rows than 64 bits count (place then empty).
struct IndexOutside {
  long value = 0;
  std::vector<long> place;
  long extent = 0;
  std::size_t entry = 0;
};
template <typename I, typename ExtentOf>
std::optional<IndexOutside> findIndexOutside(const Tensor &index, ExtentOf &&extentOf) {
  std::optional<IndexOutside> outside;
  const bool walked = forEachIndexRow<I>(index, [&](ude::ArrayRef<long> coord, ude::ArrayRef<I> values) {
    for (std::size_t j = 0; j < values.size(); ++j) {
      const long value = static_cast<long>(values[j]);
      const long extent = extentOf(j);
      // An extent below 1 has no position (nor INT64_MIN a negation).
      if (extent < 1 || value < -extent || value >= extent) {
        std::vector<long> place(coord.begin(), coord.end());
        if (index.rank > 0)
          place.push_back(static_cast<long>(j));
        outside = IndexOutside{value, std::move(place), extent, j};
        return false;
      }
    }
    return true;
  });
  if (!walked && !outside)
    outside = IndexOutside{};
  return outside;
}

// An index value in [-extent, extent) as a position from 0.
inline long fromTheEnd(long value, long extent) { return value < 0 ? value + extent : value; }

// fin's width in fout: any other width would write past fout's elements.
inline bool sameElementWidth(const Tensor &fout, const Tensor &fin) {
  return fout.getElementByteWidth() == fin.getElementByteWidth();
}

} // namespace kxtl::native
