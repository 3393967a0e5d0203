#include <algorithm>

#include <fmt/format.h>

#include "common/index_rows.h"
#include "gather/gather_checks.h"
#include "kxtl/element_count.h"
#include "kxtl/native/gather.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"

namespace kxtl::native {
namespace {

// Each tuple's values lie in [-size, size) of the dimensions it addresses;
// a negative one counts from the end, as numpy's and ONNX's do.
template <typename I>
LogicalResult checkTuples(const Tensor &fin, const Tensor &indices, long batchDim) {
  const std::optional<IndexOutside> outside = findIndexOutside<I>(
      indices, [&](std::size_t j) { return fin.shape[batchDim + static_cast<long>(j)]; });
  if (!outside)
    return LogicalResult::success();
  return LogicalResult::failure(fmt::format("index value {} at indices{} out of tensor range [-{}, {}) of input dimension {}",
                                            outside->value, formatDims(outside->place), outside->extent,
                                            outside->extent, batchDim + static_cast<long>(outside->entry)));
}

template <typename I>
void gatherSlices(Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim) {
  forEachIndexRow<I>(indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<I> tuple) {
    // A tuple is no longer than fin's rank (checked), and needs no allocation.
    long positions[Tensor::maxRank] = {};
    const std::size_t length = std::min<std::size_t>(tuple.size(), Tensor::maxRank);
    for (std::size_t j = 0; j < length; ++j)
      positions[j] = fromTheEnd(static_cast<long>(tuple[j]), fin.shape[batchDim + static_cast<long>(j)]);
    const ude::ArrayRef<long> at(positions, length);
    const Tensor source = fin.getSubTensor(coord.take_front(static_cast<std::size_t>(batchDim))).getSubTensor(at);
    Tensor destination = fout.getSubTensor(coord);
    fillIfNotSameView(destination, source);
    return true;
  });
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult gatherNDApart(Tensor &, const Tensor &, const Tensor &, long);

LogicalResult GatherND(Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim) {
  return callBesideOutputs<InputReading::elements>(&gatherNDApart, fout, fin, indices, batchDim);
}

LogicalResult checkGatherNDOperands(const Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim,
                                    OperandData data) {
  const long r = fin.rank;
  const long q = indices.rank;
  const long b = batchDim;
  const long k = q > 0 ? indices.shape[q - 1] : 0;
  // A batchDim or tuple length near the ends of 64 bits gives a rank no
  // fout has.
  const std::optional<std::int64_t> batched = checkedSubtract(q + r - 1, b);
  const std::optional<std::int64_t> outRank = batched ? checkedSubtract(*batched, k) : std::nullopt;
  if (outRank != fout.rank)
    return LogicalResult::failure("output rank miss");
  // The shape checks below read b dimensions of both operands.
  if (q < 1 || r < 1 || b < 0 || b >= q || b > r)
    return LogicalResult::failure(
        fmt::format("batchDim {} out of range for indices of rank {} and input of rank {}", b, q, r));
  for (long i = 0; i < b; ++i)
    if (indices.shape[i] != fin.shape[i])
      return LogicalResult::failure("input and indices shape miss");
  // A tuple longer than fin's rank leaves fout fewer dimensions than the
  // positions have; only fout's own are compared, and the next check names
  // the fault.
  for (long j = 0; j + 1 < q && j < fout.rank; ++j)
    if (indices.shape[j] != fout.shape[j])
      return LogicalResult::failure("fout and indices's shape miss");
  if (k > r)
    return LogicalResult::failure("indices shape greater than input's rank");
  const ElementType indexType = indices.type;
  if (!withIndexType(indexType, false, [](auto) {}))
    return LogicalResult::failure(
        fmt::format("indices element type {} is not si8, si16, si32 or si64", getElementTypeName(indexType)));
  // A negative tuple length would walk fin's extents from before b.
  if (k < 0)
    return LogicalResult::failure("the size of the last dimension of index cannot be dynamic");
  if (k > r - b)
    return LogicalResult::failure("indices shape greater than input's rank after the batch dimensions");
  for (long e = b + k; e < r; ++e)
    if (fout.shape[q - 1 + e - b - k] != fin.shape[e])
      return LogicalResult::failure("fout and input's slice shape miss");
  if (!sameElementWidth(fout, fin))
    return LogicalResult::failure("fout and input element widths differ");
  // Tuples of length 0 leave indices without elements but still copy slices.
  const ude::ArrayRef<long> shape = indices.getShape();
  const bool tuples = checkedElementCount(shape.take_front(shape.size() - 1)) != 0 && k > 0;
  for (long j = 0; tuples && j < k; ++j)
    if (fin.shape[b + j] == 0)
      return LogicalResult::failure("index value out of tensor range.");
  const bool indicesReadable = checkedElementCount(indices) == 0 || indices.hasData();
  if (data == OperandData::checked && checkedElementCount(fout) != 0 &&
      !(fout.hasData() && fin.hasData() && indicesReadable))
    return LogicalResult::failure("fout, input and indices must have data");
  return LogicalResult::success();
}

static LogicalResult gatherNDApart(Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim) {
  if (LogicalResult refused = checkGatherNDOperands(fout, fin, indices, batchDim, OperandData::checked);
      refused.failed())
    return refused;
  const long b = batchDim;
  const ElementType indexType = indices.type;
  LogicalResult tuples = LogicalResult::success();
  withIndexType(indexType, false, [&](auto zero) { tuples = checkTuples<decltype(zero)>(fin, indices, b); });
  if (tuples.failed())
    return tuples;
  withIndexType(indexType, false, [&](auto zero) { gatherSlices<decltype(zero)>(fout, fin, indices, b); });
  return LogicalResult::success();
}

} // namespace kxtl::native
