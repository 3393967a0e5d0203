#include <algorithm>
#include <numeric>
#include <vector>

#include "kxtl/tensor.h"

namespace kxtl {

bool Tensor::isOverlapped() const {
  if (rank == 0)
    return false;
  std::vector<std::int64_t> order(static_cast<std::size_t>(rank));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [this](std::int64_t a, std::int64_t b) {
    if (strides[a] != strides[b])
      return strides[a] < strides[b];
    return shape[a] < shape[b];
  });
  std::int64_t previousSize = 1;
  std::int64_t previousStride = getElementByteWidth();
  for (std::int64_t dim : order) {
    if (shape[dim] == 1 || strides[dim] == 0)
      continue;
    if (strides[dim] <= (previousSize - 1) * previousStride)
      return true;
    previousSize = shape[dim];
    previousStride = strides[dim];
  }
  return false;
}

} // namespace kxtl
