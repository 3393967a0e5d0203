#pragma once

#include <cstdint>

#include "kxtl/tensor.h"

namespace kxtl {

// Whether a view with elements (extents, byte strides, element width)
// reaches one of them from two coordinates: an axis of stride 0 over more
// than one position (which isOverlapped, made for broadcast inputs, lets
// pass), or rows that run into each other, whichever way their strides run.
// Such an output cannot hold a result, and over stride 0 a walk of its
// elements would write more than any storage holds. A view without elements
// reaches none; one whose reach does not fit in 64 bits is taken to repeat.
bool reachesAnElementTwice(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width);

// The same for a tensor's view; a tensor whose rank is outside 0 to maxRank
// describes no view and reaches nothing.
bool reachesAnElementTwice(const Tensor &tensor);

} // namespace kxtl
