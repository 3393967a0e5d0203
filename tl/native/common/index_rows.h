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

// fin's width in fout: any other width would write past fout's elements.
inline bool sameElementWidth(const Tensor &fout, const Tensor &fin) {
  return fout.getElementByteWidth() == fin.getElementByteWidth();
}

} // namespace kxtl::native
