// TopK: the k first elements of every row along dim, in the order that
// largest selects, with their positions. Rows along another dimension are
// sorted through views that exchange it with the last one.
#include <fmt/format.h>

#include <numeric>

#include "common/binary_checks.h"
#include "config/axis_lists.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/sort.h"
#include "kxtl/operand_separation.h"
#include "sort/sort_checks.h"
#include "sort/sort_types.h"
#include "sort/top_k_rows.h"

namespace kxtl::native {
namespace topk {

bool hasEmptyDimension(const Tensor &tensor) {
  for (long size : tensor.getShape())
    if (size < 1)
      return true;
  return false;
}

} // namespace topk

// The refusal of operands the rows would read or write out of bounds, or
// as another type; d is the normalised dimension.
LogicalResult checkTopKOperands(const Tensor &values, const Tensor &indices, const Tensor &input, long k, long d,
                                OperandData data) {
  if (!sort::withSortValueType(values.type, [](auto) {}))
    return unknownElementType(values.type);
  if (!sort::withSortIndexType(indices.type, [](auto) {}))
    return unknownElementType(indices.type);
  if (input.type != values.type)
    return LogicalResult::failure("input must have the element type of values");
  const long n = input.shape[d];
  if (k < 0 || k > n)
    return LogicalResult::failure(fmt::format("k {} out of range [0, {}]", k, n));
  std::vector<long> expected = input.getShape().vec();
  expected[static_cast<std::size_t>(d)] = k;
  if (values.getShape().vec() != expected || indices.getShape().vec() != expected)
    return LogicalResult::failure("values and indices must have the input's shape with k at dim");
  // Nothing is read or written when there are no rows or k is 0.
  if (data == OperandData::checked && !topk::hasEmptyDimension(input) && !topk::hasEmptyDimension(values) &&
      (!values.hasData() || !indices.hasData() || !input.hasData()))
    return LogicalResult::failure("values, indices and input must have data");
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult topKApart(Tensor &, Tensor &, const Tensor &, const long &, const long &, const bool &,
                               const bool &);

LogicalResult TopK(Tensor &values, Tensor &indices, const Tensor &input, const long &k, const long &dim,
                   const bool &largest, const bool &sorted) {
  return callBesideOutputs<InputReading::elements>(&topKApart, values, indices, input, k, dim, largest, sorted);
}

static LogicalResult topKApart(Tensor &values, Tensor &indices, const Tensor &input, const long &k, const long &dim,
                               const bool &largest, const bool &sorted) {
  if (!sorted)
    return LogicalResult::failure("only support sorted=True mode.");
  const long rank = input.rank;
  if (rank < 1)
    return LogicalResult::failure("input must have rank 1 or more");
  if (dim < -rank)
    return LogicalResult::failure(fmt::format("dim {} out of range for rank {}", dim, rank));
  // Dims of rank and more wrap.
  const long d = wrappedAxis(dim, rank);
  if (LogicalResult refused = checkTopKOperands(values, indices, input, k, d, OperandData::checked); refused.failed())
    return refused;

  // Rows run along the last axis: another one is exchanged with it in views
  // over the same storage.
  Tensor valuesView = values;
  Tensor indicesView = indices;
  Tensor inputView = input;
  if (d != rank - 1) {
    std::vector<long> permutation(static_cast<std::size_t>(rank));
    std::iota(permutation.begin(), permutation.end(), 0L);
    std::swap(permutation[static_cast<std::size_t>(d)], permutation.back());
    valuesView = values.permute(permutation);
    indicesView = indices.permute(permutation);
    inputView = input.permute(permutation);
  }
  if (topk::hasEmptyDimension(valuesView) || topk::hasEmptyDimension(inputView))
    return LogicalResult::success();

  const Tensor valuesWork = toInnerContiguous(valuesView);
  const Tensor indicesWork = toInnerContiguous(indicesView);
  const Tensor inputWork = toInnerContiguous(inputView);
  // A copy: another thread may set a new trace point while the rows run.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  const topk::TopKRowArgs args{inputView.shape[rank - 1], k, largest, inputWork, valuesWork, indicesWork,
                               valuesView, indicesView, tracePoint};
  sort::withSortValueType(values.type,
                          [&](auto zero) { topk::topKRowsOfValueType<decltype(zero)>(args, indicesWork.type); });
  return LogicalResult::success();
}

} // namespace kxtl::native
