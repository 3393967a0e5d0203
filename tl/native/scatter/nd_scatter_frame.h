#pragma once
// What ScatterND and KorvaneScatterND share once each has checked its own
// shapes: the checks of the data the walk reads, the copy of data into out
// (through a temporary when the two overlap), the working tensors and the
// write-back.

#include <optional>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "scatter/nd_scatter_walk.h"

namespace kxtl::native::scatter {

// The walk of the call's index type, value type and mode, or null.
NDScatterWalk selectNDScatterWalkFor(ElementType index, ElementType value, ScatterReduceMode mode, bool halfUpdates);

// The length of a tuple: indices' last extent, 1 for rank-0 indices.
long tupleLength(const Tensor &indices);

// Every component of every tuple inside its dimension of out (dimension
// batch + k for component k), data wherever the walk reads or writes, then
// data copied into out and the walk run. readsUpdates is false for count.
LogicalResult runNDScatter(NDScatterWalk walk, Tensor &out, const Tensor &data, const Tensor &indices,
                           const Tensor &updates, long batch, bool readsUpdates);

} // namespace kxtl::native::scatter
