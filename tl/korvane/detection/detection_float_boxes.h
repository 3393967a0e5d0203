#pragma once

// The float detection's box steps, for the kernel and its tests only: they
// take the caller's unchecked arrays and positions, so they are not part of
// the installed headers.

#include <array>
#include <cstdint>
#include <vector>

#include "kxtl/tensor.h"

namespace kxtl::korvane {

// The box (x1, y1, x2, y2) of an anchor box moved by deltas (d0, d1, d2, d3);
// the size deltas are clipped to ln 62.
std::array<float, 4> decodeFloatBox(const float *anchor, const float *deltas);

// Greedy suppression over boxes [P, 4] in the ranked order of indices: a box
// whose IoU with a kept one exceeds iouThreshold is dropped, whatever its
// class. Returns the kept positions; indices is emptied. The indices are the
// caller's own positions of boxes.
std::vector<std::int64_t> suppressFloatBoxes(const Tensor &boxes, std::vector<std::int64_t> &indices,
                                             float iouThreshold);

} // namespace kxtl::korvane
