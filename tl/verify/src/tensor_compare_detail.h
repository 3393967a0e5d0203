#pragma once
// What the comparisons and the error metrics share.

#include <cstdint>
#include <optional>
#include <string>

#include "kxtl/tensor.h"

namespace kxtl::detail {

// "shape mismatch <cal> vs <ref>" when the shapes have no common form or
// the two walks would cover different numbers of elements.
std::optional<std::string> checkComparedShapes(const Tensor &cal, const Tensor &ref, std::int64_t calCount,
                                               std::int64_t refCount);

// A packed, zeroed si8 tensor of cal's shape.
Tensor makeMismatchMask(const Tensor &cal);

} // namespace kxtl::detail
