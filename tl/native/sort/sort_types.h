#pragma once

#include <vector>

#include "kxtl/element_type.h"
#include "kxtl/half.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

// The element types of the sequence kernels Sort and TopK: values si8-si64,
// f16 and f32; positions si8-si64.
namespace kxtl::native::sort {

// Calls body with a zero of the C++ type of a sortable value type; false for
// any other type.
template <typename Body>
bool withSortValueType(ElementType type, Body &&body) {
  switch (type) {
  case ElementType::si8: body(static_cast<signed char>(0)); return true;
  case ElementType::si16: body(static_cast<short>(0)); return true;
  case ElementType::si32: body(0); return true;
  case ElementType::si64: body(0L); return true;
  case ElementType::f16: body(half{}); return true;
  case ElementType::f32: body(0.0f); return true;
  default: return false;
  }
}

// The same for the position types.
template <typename Body>
bool withSortIndexType(ElementType type, Body &&body) {
  switch (type) {
  case ElementType::si8: body(static_cast<signed char>(0)); return true;
  case ElementType::si16: body(static_cast<short>(0)); return true;
  case ElementType::si32: body(0); return true;
  case ElementType::si64: body(0L); return true;
  default: return false;
  }
}

// Calls row(coordinate) for every row along the last axis of work, in
// row-major order of the leading coordinates; none when one is empty. The
// coordinate is counted in place: nothing is allocated between two rows,
// which a writer's output may already hold.
template <typename Row>
void forEachRow(const Tensor &work, Row &&row) {
  const ude::ArrayRef<long> shape = work.getShape();
  const ude::ArrayRef<long> leading = shape.take_front(shape.size() - 1);
  long rows = 1;
  for (long size : leading)
    rows *= size;
  long coord[Tensor::maxRank] = {};
  const ude::ArrayRef<long> at(coord, leading.size());
  for (long i = 0; i < rows; ++i) {
    row(at);
    for (std::size_t d = leading.size(); d-- > 0;) {
      if (++coord[d] < leading[d])
        break;
      coord[d] = 0;
    }
  }
}

} // namespace kxtl::native::sort
