#pragma once

// The walk over the leading dimensions of a tensor: the body is called once
// per combination of their indices, in row-major order, and handles the
// trailing dimensions itself.

#include <cstdint>

#include "spu/Tensor.h"

namespace spu {

// Room for the indices of the largest rank a view may have.
inline constexpr std::uint64_t maxBatchRank = 11;

struct TensorIterator {
  explicit TensorIterator(const DynamicTensor &tensor) : dims(tensor.dims), rank(tensor.rank) {}
  const std::int64_t *dims;
  std::uint64_t rank;
};

// Walks the leading rank + trailing dimensions (trailing is negative). The
// counters are 64-bit, so every extent a view can hold ends its loop; a walk
// deeper than maxBatchRank, which no bound view has, calls nothing, and so
// does a walk over a tensor with an extent below 1.
template <typename Body>
void runWithBatch(std::int64_t trailing, TensorIterator iterator, Body &&body) {
  const std::int64_t depth = static_cast<std::int64_t>(iterator.rank) + trailing;
  std::int64_t index[maxBatchRank] = {};
  if (depth <= 0) {
    body(Batch(index, 0));
    return;
  }
  if (depth > static_cast<std::int64_t>(maxBatchRank))
    return;
  // A tensor without elements has nothing to walk, whatever its leading
  // extents: every row would be empty.
  for (std::int64_t d = 0; d < static_cast<std::int64_t>(iterator.rank); ++d)
    if (iterator.dims[d] <= 0)
      return;
  while (true) {
    body(Batch(index, static_cast<std::size_t>(depth)));
    // Advance like an odometer, the last walked dimension fastest.
    std::int64_t d = depth - 1;
    while (d >= 0 && ++index[d] >= iterator.dims[d]) {
      index[d] = 0;
      --d;
    }
    if (d < 0)
      return;
  }
}

} // namespace spu
