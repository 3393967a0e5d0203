#include <fmt/format.h>

#include "common/index_rows.h"
#include "gather/gather_checks.h"
#include "kxtl/native/gather.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {
namespace {

// fout's shape: fin's with dimension d replaced by index's dimensions.
std::vector<long> selectedShape(const Tensor &fin, const Tensor &index, long d) {
  const ude::ArrayRef<long> shape = fin.getShape();
  std::vector<long> result(shape.begin(), shape.begin() + d);
  for (long size : index.getShape())
    result.push_back(size);
  result.insert(result.end(), shape.begin() + d + 1, shape.end());
  return result;
}

// The slices of fin along dimension 0, one per index value (already checked
// to lie in [-S, S)).
template <typename I>
void indexSelectRows(Tensor &fout, const Tensor &fin, const Tensor &index) {
  const long size = fin.shape[0];
  forEachIndexRow<I>(index, [&](ude::ArrayRef<long> coord, ude::ArrayRef<I> values) {
    const Tensor outRow = fout.getSubTensor(coord);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const long value = static_cast<long>(values[i]);
      const Tensor source = getSubTensorAlongDim(fin, 0, fromTheEnd(value, size));
      // A rank-0 index has no dimension of its own in fout: its one slice is
      // the whole of fout.
      Tensor destination = index.rank == 0 ? outRow : getSubTensorAlongDim(outRow, 0, static_cast<long>(i));
      fillIfNotSameView(destination, source);
    }
    return true;
  });
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult indexSelectApart(Tensor &, const Tensor &, const Tensor &, long);

LogicalResult IndexSelect(Tensor &fout, const Tensor &fin, const Tensor &index, long dim) {
  return callBesideOutputs<InputReading::elements>(&indexSelectApart, fout, fin, index, dim);
}

LogicalResult checkIndexSelectOperands(const Tensor &fout, const Tensor &fin, const Tensor &index, long dim,
                                       OperandData data) {
  const long rank = fin.rank;
  if (rank < 1)
    return LogicalResult::failure("input rank0 tensor error");
  if (dim < -rank || dim >= rank)
    return LogicalResult::failure("dim out of range");
  if (rank + index.rank != fout.rank + 1)
    return LogicalResult::failure("output rank miss");
  const long d = dim < 0 ? dim + rank : dim;
  const ElementType indexType = index.type;
  if (!withIndexType(indexType, false, [](auto) {}))
    return LogicalResult::failure(
        fmt::format("index element type {} is not si8, si16, si32 or si64", getElementTypeName(indexType)));
  if (fout.getShape().vec() != selectedShape(fin, index, d))
    return LogicalResult::failure("fout shape must be the input's with the selected dimension replaced by index's");
  if (!sameElementWidth(fout, fin))
    return LogicalResult::failure("fout and input element widths differ");
  if (fin.shape[d] == 0 && checkedElementCount(index) != 0)
    return LogicalResult::failure("index value out of tensor range.");
  if (data == OperandData::checked && checkedElementCount(fout) != 0 &&
      !(fout.hasData() && fin.hasData() && index.hasData()))
    return LogicalResult::failure("fout, input and index must have data");
  return LogicalResult::success();
}

static LogicalResult indexSelectApart(Tensor &fout, const Tensor &fin, const Tensor &index, long dim) {
  if (LogicalResult refused = checkIndexSelectOperands(fout, fin, index, dim, OperandData::checked); refused.failed())
    return refused;
  const long rank = fin.rank;
  const long d = dim < 0 ? dim + rank : dim;
  const ElementType indexType = index.type;
  bool inRange = true;
  withIndexType(indexType, false, [&](auto zero) {
    const long size = fin.shape[d];
    inRange = !findIndexOutside<decltype(zero)>(index, [size](std::size_t) { return size; });
  });
  if (!inRange)
    return LogicalResult::failure("index value out of tensor range.");

  if (d != 0) {
    // Dimension d to the front of fin, index's dimensions to the front of
    // fout; the views share the caller's storage.
    const long q = index.rank;
    std::vector<long> outPermutation;
    for (long k = 0; k < q; ++k)
      outPermutation.push_back(d + k);
    for (long k = 0; k < d; ++k)
      outPermutation.push_back(k);
    for (long k = q + d; k < fout.rank; ++k)
      outPermutation.push_back(k);
    std::vector<long> inPermutation = {d};
    for (long k = 1; k < rank; ++k)
      inPermutation.push_back(k <= d ? k - 1 : k);
    Tensor permutedOut = fout.permute(outPermutation);
    return IndexSelect(permutedOut, fin.permute(inPermutation), index, 0);
  }
  withIndexType(indexType, false, [&](auto zero) { indexSelectRows<decltype(zero)>(fout, fin, index); });
  return LogicalResult::success();
}

} // namespace kxtl::native
