#pragma once
// The frame of the element scatter kernels: the argument checks they share,
// the permutation that brings the scatter axis last, and working views with
// a dense last dimension whose allocation may fail.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "scatter/scatter_rules.h"

namespace kxtl::native::scatter {

// data's rank, dim and the ranks of the operands that are present (a valid
// type and a rank of at least 1): "input rank0 tensor error", "dim out of
// range", "inputs rank miss".
std::optional<LogicalResult> checkArguments(const Tensor &out, const Tensor &data, const Tensor &indices,
                                            const Tensor &updates, long dim);

// Whether updates must hold out's element type (the kernels that combine
// like values) or may hold any admitted one (those that convert them).
enum class UpdateType { ofOut, converted };

// Everything the loops rely on, after the element types have been admitted:
// one element type for data and out, and for updates unless they are
// converted; one rank for all four; out of
// data's shape; indices within updates, and within out off the scatter
// axis; an axis with positions where indices has elements; and, when the
// values are checked, data wherever an element is read or written and every
// index value in [0, extent of out along axis).
std::optional<LogicalResult> checkOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, long axis, UpdateType updateType,
                                           OperandData values);

// "unknown element type: " and the type's name.
LogicalResult unknownElementType(ElementType type);

// The keys that select a loop, in the order they are tested: indices' type,
// out's type, the mode among the admitted ones, and bool8 only with none,
// add and mul.
template <ScatterReduceMode... M>
std::optional<LogicalResult> checkSelection(const Tensor &indices, const Tensor &out, ScatterReduceMode mode,
                                            Modes<M...> admitted) {
  if (!isIndexType(indices.type))
    return unknownElementType(indices.type);
  if (!selectElementType(out.type, ElementValueTypes{}, [](auto) {}))
    return unknownElementType(out.type);
  if (!selectMode(mode, admitted, [](auto) {}))
    return LogicalResult::failure("Unexpected value");
  if (out.type == ElementType::bool8 && mode != ScatterReduceMode::none && mode != ScatterReduceMode::add &&
      mode != ScatterReduceMode::mul)
    return LogicalResult::failure("Bool only supports reductions: none, add, mul.");
  return std::nullopt;
}

// Every axis but axis in order, then axis.
std::vector<long> axisLastPermutation(long rank, long axis);

// The tensor itself when it has no data or is packed from dimension fromDim
// on, else a dense copy; no value when the copy cannot be allocated.
std::optional<Tensor> denseView(const Tensor &tensor, long fromDim);
// A dense copy in fresh storage (the tensor itself when it has no data).
std::optional<Tensor> denseCopy(const Tensor &tensor);
// The same from the last dimension on: the typed rows need no more.
std::optional<Tensor> innerDenseView(const Tensor &tensor);

using ElementScatterKernel = LogicalResult (*)(Tensor &out, const Tensor &data, const Tensor &indices,
                                               const Tensor &updates, long dim, const std::string &reduce);

// kernel(out, data, indices, updates) called on the views with axis moved
// last: they share the callers' storage, so the nested call writes into out.
template <typename Kernel>
LogicalResult withAxisLast(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, long axis,
                           Kernel &&kernel) {
  const std::vector<long> permutation = axisLastPermutation(out.rank, axis);
  Tensor permutedOut = out.permute(permutation);
  return kernel(permutedOut, data.permute(permutation), indices.permute(permutation), updates.permute(permutation));
}

// The same for the kernels of the element scatter signature, called with
// dim -1.
LogicalResult scatterWithAxisLast(ElementScatterKernel kernel, Tensor &out, const Tensor &data, const Tensor &indices,
                                  const Tensor &updates, long axis, const std::string &reduce);

// What the loops work on: out, indices and updates as innerDenseView gives
// them, except that indices or updates sharing bytes with out's view are a
// dense copy.
struct WorkingTensors {
  Tensor out;
  Tensor indices;
  Tensor updates;
};
// No value when a copy cannot be allocated.
std::optional<WorkingTensors> makeWorkingTensors(const Tensor &out, const Tensor &indices, const Tensor &updates);

// A buffer of out's last extent (one element for a rank-0 out) of counts,
// its contents unset: a row sets the counts of the positions its updates
// name only, so a call costs what its updates cost. No value when it cannot
// be allocated.
std::optional<std::shared_ptr<Storage>> makeRowCounts(const Tensor &out);

// data as the source of its copy into target: data itself, or a dense copy
// when the two are different views of one storage, where the copy would
// read elements it has already written. No value when that copy cannot be
// allocated.
std::optional<Tensor> copySourceFor(const Tensor &target, const Tensor &data);

// A buffer of out's last extent of floats for the rows that accumulate an
// f16 out in single precision; empty where it is not needed.
class SinglePrecisionRow {
public:
  // No value when it is needed and cannot be allocated.
  static std::optional<SinglePrecisionRow> forOut(const Tensor &out, bool needed);
  ude::MutableArrayRef<float> elements() const;

private:
  std::shared_ptr<Storage> storage;
  long length = 0;
};

// The refusal when working storage cannot be allocated.
LogicalResult noRoomForWorkingCopies();

} // namespace kxtl::native::scatter
