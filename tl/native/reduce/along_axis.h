#pragma once

// The kernels that scan fin along one axis into a fout of fin's type and
// shape (CumSum, HardMax): their checks, the permutation that brings the axis
// last, and the walk over the contiguous rows.

#include <string_view>
#include <vector>

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "common/element_types.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

using AxisScanTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                   ElementType::f16, ElementType::f32>;

// In order: "input and output element type miss" (both types valid and
// different), "input and output rank miss" (both ranks at least 1 and
// different), "<op> axis <a> out of range for rank <r>" (outside -r .. r - 1;
// only -1 for rank 0), "<op> fin should be in [si8, si16, s32, s64, f16,
// f32]", then fout: "input and output element type miss" when undescribed,
// "input and output shape miss", and "<op> fin has no data" / "<op> fout has
// no data" when the elements have nowhere to come from or go (unchecked,
// those of the data are left out: a config makes the others on the fout it
// sized). On success lastAxis is the axis counted from the front.
LogicalResult checkAxisScan(const Tensor &fout, const Tensor &fin, long axis, std::string_view op, long &lastAxis,
                            OperandData data = OperandData::checked);

// scan(x, y) for every row of the contiguous fin and fout (x read, y written,
// one row for rank 0 or 1, none when an extent is 0), in row-major order;
// a copied fout is written back.
template <typename Scan>
void scanLastAxis(Tensor &fout, const Tensor &fin, Scan &&scan) {
  const Tensor finDense = toContiguous(fin);
  const Tensor foutDense = toContiguous(fout);
  selectElementType(fin.type, AxisScanTypes{}, [&](auto type) {
    using T = ElementOf<decltype(type)::value>;
    forEachLine(finDense, [&](ude::ArrayRef<long> coordinate) {
      scan(finDense.getSubTensor(coordinate).getData<T>(), foutDense.getSubTensor(coordinate).getMutableData<T>());
    });
  });
  fillIfNotSameView(fout, foutDense);
}

// The checks, then the scan along the axis: an axis other than the last is
// brought last in views of fin and fout, so results land in fout's elements.
template <typename Scan>
LogicalResult scanAlongAxis(Tensor &fout, const Tensor &fin, long axis, std::string_view op, Scan &&scan) {
  long lastAxis = 0;
  if (LogicalResult checked = checkAxisScan(fout, fin, axis, op, lastAxis); checked.failed())
    return checked;
  const std::int64_t rank = fin.rank;
  if (rank == 0 || lastAxis == rank - 1) {
    scanLastAxis(fout, fin, scan);
    return LogicalResult::success();
  }
  std::vector<long> permutation;
  for (std::int64_t i = 0; i < rank; ++i)
    if (i != lastAxis)
      permutation.push_back(i);
  permutation.push_back(lastAxis);
  Tensor foutView = fout.permute(permutation);
  scanLastAxis(foutView, fin.permute(permutation), scan);
  return LogicalResult::success();
}

} // namespace kxtl::native
