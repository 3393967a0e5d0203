#pragma once

#include <optional>
#include <string>

#include <fmt/format.h>

#include "kxtl/tensor.h"

namespace kxtl {

// Whether the tensor has an extent below 0; its rank is checked.
inline bool hasNegativeExtent(const Tensor &tensor) {
  for (std::int64_t axis = 0; axis < tensor.rank; ++axis)
    if (tensor.shape[axis] < 0)
      return true;
  return false;
}

// "<name> extent <e> at axis <a> is below 0": an extent below 0 describes
// no elements a kernel could write or read, only a shape still unknown,
// which a config may be given but a kernel may not (its success would do
// nothing). None for a tensor of no such extent; its rank is checked.
inline std::optional<std::string> negativeExtentText(const Tensor &tensor, const char *name) {
  for (std::int64_t axis = 0; axis < tensor.rank; ++axis)
    if (tensor.shape[axis] < 0)
      return fmt::format("{} extent {} at axis {} is below 0", name, tensor.shape[axis], axis);
  return std::nullopt;
}

} // namespace kxtl
