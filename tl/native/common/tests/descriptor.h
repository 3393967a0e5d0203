#pragma once

#include <vector>

#include "kxtl/tensor.h"

namespace kxtl::native::test {

// A descriptor without storage, as a host passes inputs to a config.
inline Tensor descriptor(std::vector<long> shape, ElementType type) {
  Tensor tensor;
  tensor.rank = static_cast<std::int64_t>(shape.size());
  for (std::size_t i = 0; i < shape.size() && i < Tensor::maxRank; ++i)
    tensor.shape[i] = shape[i];
  tensor.type = type;
  return tensor;
}

} // namespace kxtl::native::test
