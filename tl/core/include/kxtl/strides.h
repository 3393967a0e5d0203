#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ude/array_ref.h"

namespace kxtl {

// Row-major strides of a shape: the last is elementSize, each earlier one
// elementSize times the product of all later sizes.
std::vector<long> getStrides(ude::ArrayRef<long> shape, std::int64_t elementSize);

// The coordinate of a linear index: per dimension the index divided by the
// stride (toward zero), the remainder carried on; a stride of 0 gives 0.
std::vector<long> getCoord(std::int64_t index, ude::ArrayRef<long> shape, ude::ArrayRef<long> strides);

// The fewest (size, stride) groups, outermost first, that describe the same
// bytes as the layout.
std::pair<std::vector<long>, std::vector<long>> optimize(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides,
                                                         std::int64_t elementSize);

} // namespace kxtl
