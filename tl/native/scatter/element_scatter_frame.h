#pragma once
// The frame of the element scatter kernels: the argument checks they share,
// the permutation that brings the scatter axis last, and working views with
// a dense last dimension whose allocation may fail.

#include <optional>
#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::scatter {

// data's rank, dim and the ranks of the operands that are present (a valid
// type and a rank of at least 1): "input rank0 tensor error", "dim out of
// range", "inputs rank miss".
std::optional<LogicalResult> checkArguments(const Tensor &out, const Tensor &data, const Tensor &indices,
                                            const Tensor &updates, long dim);

// Everything the loops rely on, after the element types have been admitted:
// one element type for data, updates and out; one rank for all four; out of
// data's shape; indices within updates, and within out off the scatter
// axis; data wherever an element is read or written; every index value in
// [0, extent of out along axis).
std::optional<LogicalResult> checkOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, long axis);

// "unknown element type: " and the type's name.
LogicalResult unknownElementType(ElementType type);

// Every axis but axis in order, then axis.
std::vector<long> axisLastPermutation(long rank, long axis);

// The tensor itself when it has no data or its last dimension is dense,
// else a dense copy; no value when the copy cannot be allocated.
std::optional<Tensor> innerDenseView(const Tensor &tensor);

using ElementScatterKernel = LogicalResult (*)(Tensor &out, const Tensor &data, const Tensor &indices,
                                               const Tensor &updates, long dim, const std::string &reduce);

// The kernel called on the views with axis moved last: they share the
// callers' storage, so the nested call writes into out.
LogicalResult scatterWithAxisLast(ElementScatterKernel kernel, Tensor &out, const Tensor &data, const Tensor &indices,
                                  const Tensor &updates, long axis, const std::string &reduce);

// What the loops work on: out, indices and updates as innerDenseView gives
// them.
struct WorkingTensors {
  Tensor out;
  Tensor indices;
  Tensor updates;
};
// No value when a copy cannot be allocated.
std::optional<WorkingTensors> makeWorkingTensors(const Tensor &out, const Tensor &indices, const Tensor &updates);

// The refusal when working storage cannot be allocated.
LogicalResult noRoomForWorkingCopies();

} // namespace kxtl::native::scatter
