#pragma once
// What the resize and the warp share around their element bodies: the walk
// over the output positions and the small shape tests of their entries.

#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m30vpu {

// Calls body(coordinate, count) at every coordinate of fout but its last
// (channel) dimension, in row-major order, the last index fastest. A size
// below 1 among them visits nothing.
template <typename Body>
void forEachOutputPosition(const Tensor &fout, Body &&body) {
  const auto positions = static_cast<std::size_t>(fout.rank > 0 ? fout.rank - 1 : 0);
  const ude::ArrayRef<long> extents(fout.shape, positions);
  for (long extent : extents)
    if (extent < 1)
      return;
  std::vector<long> coordinate(positions, 0);
  while (true) {
    body(coordinate.data(), coordinate.size());
    std::size_t d = positions;
    while (d > 0 && ++coordinate[d - 1] == extents[d - 1])
      coordinate[--d] = 0;
    if (d == 0)
      return;
  }
}

// Whether an output element will be written: every dimension at least 1.
inline bool hasOutputElements(const Tensor &fout) {
  for (std::int64_t i = 0; i < fout.rank; ++i)
    if (fout.shape[i] < 1)
      return false;
  return fout.rank > 0;
}

inline bool hasEmptyDimension(const Tensor &tensor) {
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 1)
      return true;
  return false;
}

inline LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

} // namespace kxtl::m30vpu
