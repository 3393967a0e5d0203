#include <fmt/format.h>

#include <numeric>

#include "common/index_rows.h"
#include "gather/gather_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/gather.h"
#include "kxtl/native/with_element_type.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"

namespace kxtl::native {
namespace {

bool typedWithPositiveRank(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 0; }

// Index values lie in [-size, size) of fin along the axis; a negative one
// counts from the end, as numpy's and ONNX's do.
template <typename I>
LogicalResult checkIndexValues(const Tensor &index, long size) {
  const std::optional<IndexOutside> outside = findIndexOutside<I>(index, [size](std::size_t) { return size; });
  if (!outside)
    return LogicalResult::success();
  return LogicalResult::failure(fmt::format("index value {} at index{} out of tensor range [-{}, {})", outside->value,
                                            formatDims(outside->place), size, size));
}

// One row per coordinate over index's leading dimensions: the elements move
// as opaque blocks of N bytes, so one loop serves every element type.
template <typename I, std::size_t N>
void gatherElementsRows(const Tensor &fin, Tensor &fout, const Tensor &index) {
  using Element = OpaqueType<N>;
  const ElementType opaque = getOpaqueElementType(static_cast<std::int64_t>(N));
  const Tensor src = withElementType(fin, opaque);
  Tensor dst = withElementType(fout, opaque);
  forEachIndexRow<I>(index, [&](ude::ArrayRef<long> coord, ude::ArrayRef<I> values) {
    Tensor outView = dst.getSubTensor(coord);
    const Tensor outRow = toContiguous(outView);
    const Tensor inRow = toContiguous(src.getSubTensor(coord));
    const auto out = outRow.getMutableData<Element>();
    const auto in = inRow.getData<Element>();
    const long size = src.shape[src.rank - 1];
    for (std::size_t j = 0; j < out.size(); ++j)
      out[j] = in[static_cast<std::size_t>(fromTheEnd(static_cast<long>(values[j]), size))];
    fillIfNotSameView(outView, outRow);
    return true;
  });
}

void gatherElementsLastAxis(std::int64_t byteWidth, const Tensor &index, const Tensor &fin, Tensor &fout) {
  dispatchOpaqueWidth(byteWidth, [&](auto width) {
    withIndexType(index.type, true,
                          [&](auto zero) { gatherElementsRows<decltype(zero), decltype(width)::value>(fin, fout, index); });
  });
}

bool isOpaqueWidth(std::int64_t width) { return width >= 1 && width <= 256 && (width & (width - 1)) == 0; }

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult gatherElementsApart(Tensor &, const Tensor &, const Tensor &, long);

LogicalResult GatherElements(Tensor &fout, const Tensor &fin, const Tensor &index, long dim) {
  return callBesideOutputs<InputReading::elements>(&gatherElementsApart, fout, fin, index, dim);
}

LogicalResult checkGatherElementsOperands(const Tensor &fout, const Tensor &fin, const Tensor &index, long dim,
                                          OperandData data) {
  const long r = fin.rank;
  if (r <= 0)
    return LogicalResult::failure("input rank0 tensor error");
  if (dim < -r || dim >= r)
    return LogicalResult::failure("dim out of range");
  long commonRank = -1;
  for (const Tensor *tensor : std::initializer_list<const Tensor *>{&fout, &fin, &index}) {
    if (!typedWithPositiveRank(*tensor))
      continue;
    if (commonRank >= 0 && tensor->rank != commonRank)
      return LogicalResult::failure("input, output and index rank miss");
    commonRank = tensor->rank;
  }
  if (typedWithPositiveRank(fout) && typedWithPositiveRank(index) && !getCommonShape(fout, index))
    return LogicalResult::failure("index and fout shape miss");
  if (!withIndexType(index.type, true, [](auto) {}))
    return LogicalResult::failure("index should be int64/int32/int16/int8 type");
  // The checks above pass over untyped or rank-0 operands; the loop needs
  // both of fin's rank and one shape.
  if (index.rank != r || fout.rank != r || fout.getShape().vec() != index.getShape().vec())
    return LogicalResult::failure("fout and index must have the input's rank and one shape");
  const long axis = dim < 0 ? dim + r : dim;
  for (long d = 0; d < r; ++d)
    if (d != axis && index.shape[d] > fin.shape[d])
      return LogicalResult::failure("index larger than input off the gather axis");
  const std::int64_t width = fin.getElementByteWidth();
  if (!isOpaqueWidth(width))
    return LogicalResult::failure(fmt::format("no opaque type for byte size {}", width));
  if (!sameElementWidth(fout, fin))
    return LogicalResult::failure("fout and input element widths differ");
  if (fin.shape[axis] == 0 && checkedElementCount(index) != 0)
    return LogicalResult::failure("index value out of tensor range.");
  if (data == OperandData::checked && checkedElementCount(index) != 0 &&
      !(fout.hasData() && fin.hasData() && index.hasData()))
    return LogicalResult::failure("fout, input and index must have data");
  return LogicalResult::success();
}

static LogicalResult gatherElementsApart(Tensor &fout, const Tensor &fin, const Tensor &index, long dim) {
  if (LogicalResult refused = checkGatherElementsOperands(fout, fin, index, dim, OperandData::checked);
      refused.failed())
    return refused;
  const long r = fin.rank;
  const long axis = dim < 0 ? dim + r : dim;
  const ElementType indexType = index.type;
  const std::int64_t width = fin.getElementByteWidth();
  LogicalResult values = LogicalResult::success();
  withIndexType(indexType, true,
                [&](auto zero) { values = checkIndexValues<decltype(zero)>(index, fin.shape[axis]); });
  if (values.failed())
    return values;

  if (axis == r - 1) {
    // Row by row through copies of rows, which may fail for want of
    // memory: into a packed working output, then into fout at once, so that
    // such a failure leaves fout as it was.
    Tensor work = allocateContiguousTensor(fout.getShape(), fout.type);
    gatherElementsLastAxis(width, index, fin, work);
    fillIfNotSameView(fout, work);
    return LogicalResult::success();
  }
  // The axis swapped with the last one, in views over the caller's storage.
  std::vector<long> permutation(static_cast<std::size_t>(r));
  std::iota(permutation.begin(), permutation.end(), 0L);
  std::swap(permutation[static_cast<std::size_t>(axis)], permutation.back());
  Tensor permutedOut = fout.permute(permutation);
  return GatherElements(permutedOut, fin.permute(permutation), index.permute(permutation), r - 1);
}

} // namespace kxtl::native
