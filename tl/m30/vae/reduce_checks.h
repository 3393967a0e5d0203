#pragma once
// What the vector engine's channel reductions leave unchecked and their
// loops rely on, tested after each model's own checks.
#include <optional>
#include <string>

#include "kxtl/tensor.h"

namespace kxtl::m30::intrinsic::vae {

// The checks of the integer and float channel sums, in the unit's order:
// valid types, equal ranks, equal leading dimensions (a fout extent of -1
// takes psum's), then what the loops need (a dimension, a fout channel and
// checkChannelOperands).
std::optional<std::string> checkSumShapes(const Tensor &fout, const Tensor &psum, const Tensor &fin);

// A psum (when its type is valid) of fin's rank with a value at every
// position, known extents, countable elements and every element reached
// inside its storage; fout and fin have one rank of at least 1. Empty when
// the loops may run.
std::optional<std::string> checkChannelOperands(const Tensor &fout, const Tensor &psum, const Tensor &fin);

} // namespace kxtl::m30::intrinsic::vae
