#pragma once

#include <optional>
#include <string>

#include <fmt/format.h>

#include "kxtl/shape_helpers.h"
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

// The view a kernel writes a dynamic output through: each extent below 0
// replaced by the room it gives, its magnitude (extentMagnitude: INT64_MIN's
// is the largest value, which no bytes hold), strides and bytes as given.
// Its rank is checked.
inline Tensor roomView(const Tensor &tensor) {
  Tensor room = tensor;
  for (std::int64_t axis = 0; axis < room.rank; ++axis)
    room.shape[axis] = extentMagnitude(room.shape[axis]);
  return room;
}

// After a kernel wrote an output within its room: each dynamic extent left
// becomes the room's, the extent written (the kernel sets those it counted).
inline void settleDynamicExtents(Tensor &output, const Tensor &room) {
  for (std::int64_t axis = 0; axis < output.rank; ++axis)
    if (output.shape[axis] < 0)
      output.shape[axis] = room.shape[axis];
}

// A kernel's refusal of an output whose room at axis is too small: the text,
// and where that extent is dynamic, ": its dynamic extent <e> at axis <a>
// gives room for <room>". Its rank is checked.
inline std::string namingDynamicExtent(std::string text, const Tensor &tensor, std::int64_t axis) {
  if (axis < 0 || axis >= tensor.rank || tensor.shape[axis] >= 0)
    return text;
  return fmt::format("{}: its dynamic extent {} at axis {} gives room for {}", text, tensor.shape[axis], axis,
                     extentMagnitude(tensor.shape[axis]));
}

} // namespace kxtl
