#include <fmt/format.h>

#include <numeric>

#include "config/axis_lists.h"
#include "kxtl/native/sort.h"
#include "kxtl/operand_separation.h"
#include "sort/sort_checks.h"
#include "sort/sort_rows.h"
#include "sort/sort_types.h"

namespace kxtl::native {
namespace {

using sort::withSortValueType;

// The tensor itself unless it holds data whose last axis is not dense; then
// a dense copy of its elements.
Tensor denseLastAxis(const Tensor &tensor) {
  if (tensor.hasData() && !tensor.isContiguous(tensor.rank - 1))
    return makeContiguousCopy(tensor);
  return tensor;
}

bool hasZeroDimension(const Tensor &tensor) {
  for (long size : tensor.getShape())
    if (size == 0)
      return true;
  return false;
}

} // namespace

LogicalResult checkSortOperands(const Tensor &values, const Tensor &indices, const Tensor &input) {
  // The drivers trust these: rows are read and written by the input's shape.
  if (values.getShape().vec() != input.getShape().vec() || indices.getShape().vec() != input.getShape().vec())
    return LogicalResult::failure("values and indices must have the input's shape");
  if (values.type != input.type)
    return LogicalResult::failure("values must have the input's element type");
  if (!withSortValueType(values.type, [](auto) {}))
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(values.type));
  if (!sort::withSortIndexType(indices.type, [](auto) {}))
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(indices.type));
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult sortApart(Tensor &, Tensor &, const Tensor &, const long &, const bool &, const bool &);

LogicalResult Sort(Tensor &values, Tensor &indices, const Tensor &input, const long &axis, const bool &descending,
                   const bool &stable) {
  return callBesideOutputs<InputReading::elements>(&sortApart, values, indices, input, axis, descending, stable);
}

static LogicalResult sortApart(Tensor &values, Tensor &indices, const Tensor &input, const long &axis,
                               const bool &descending, const bool &stable) {
  if (LogicalResult checked = checkSortOperands(values, indices, input); checked.failed())
    return checked;
  const long rank = input.rank;
  if (rank == 0) {
    // A single value: itself, at position 0.
    Tensor valuesRow = values.unsqueeze(0);
    Tensor indicesRow = indices.unsqueeze(0);
    return Sort(valuesRow, indicesRow, input.unsqueeze(0), 0, descending, stable);
  }
  // The axis names one of the input's, as every axis rule of the library
  // and numpy have it: one past them is a caller's mistake, not a wrap.
  const std::optional<long> named = axisInRange(axis, rank);
  if (!named)
    return LogicalResult::failure(fmt::format("axis {} out of range for rank {}", axis, rank));
  if (hasZeroDimension(input))
    return LogicalResult::success();
  if (!values.hasData() || !indices.hasData() || !input.hasData())
    return LogicalResult::failure("values, indices and input must have data");

  const long normalised = *named;
  if (normalised != rank - 1) {
    std::vector<long> permutation(static_cast<std::size_t>(rank));
    std::iota(permutation.begin(), permutation.end(), 0L);
    std::swap(permutation[static_cast<std::size_t>(normalised)], permutation.back());
    Tensor permutedValues = values.permute(permutation);
    Tensor permutedIndices = indices.permute(permutation);
    return Sort(permutedValues, permutedIndices, input.permute(permutation), rank - 1, descending, stable);
  }

  const Tensor valuesWork = denseLastAxis(values);
  const Tensor indicesWork = denseLastAxis(indices);
  const Tensor inputWork = denseLastAxis(input);
  TraceRecord trace = TraceRecord::read();
  const sort::SortRowArgs args{input.shape[rank - 1], inputWork, descending, stable, valuesWork, indicesWork,
                               trace, values, indices};
  withSortValueType(values.type,
                    [&](auto zero) { sort::sortRowsOfValueType<decltype(zero)>(args, indicesWork.type); });
  return LogicalResult::success();
}

} // namespace kxtl::native
