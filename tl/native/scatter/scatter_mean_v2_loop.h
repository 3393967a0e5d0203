#pragma once
// The mean scatter's row and driver, one template over index, update and
// output type, and the selection of their instances. The instances are
// compiled in the scatter_mean_v2_instances_*.cpp units, one index type
// each; the entries see only the selection's declaration.

#include <cstdint>
#include <vector>

#include "common/index_rows.h"
#include "kxtl/element_count.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "scatter/scatter_rules.h"

namespace kxtl::native::scatter {

// What the entry hands a driver: the working views (the scatter axis last and
// dense), the count tensor (out's shape, every element 1 at the start), the
// caller's out, whose type selects the single-precision path, the kernel's
// flag, and a buffer of out's last extent for that path (null when the path
// cannot run).
struct ScatterMeanV2Operands {
  const Tensor &indices;
  const Tensor &updates;
  Tensor &output;
  Tensor &counts;
  const Tensor &callerOutput;
  const bool accumulateF16InF32;
  float *const singlePrecisionRow;
};

using ScatterMeanV2Kernel = void (*)(const ScatterMeanV2Operands &);

// The driver of one index type for an update and output type, or null.
template <ElementType I>
ScatterMeanV2Kernel selectScatterMeanV2Driver(ElementType update, ElementType output);

// Adds the updates of one row into out's row at coord at the positions the
// index row names, j ascending, and counts every hit. An f16 out with the
// flag set sums in single precision and rounds each element it reached once,
// at the end of the row; elsewhere every sum is rounded to the output type
// (integers wrap). The caller has checked everything: one rank, indices
// within updates and out, index values in range.
template <ElementType I, ElementType U, ElementType O>
void ScatterMeanV2Row(const ScatterMeanV2Operands &operands, ude::ArrayRef<long> coord,
                      ude::ArrayRef<ElementOf<I>> positions) {
  using Update = ValueOf<U>;
  using Output = ValueOf<O>;
  if (positions.empty())
    return;
  const Update *update = operands.updates.getSubTensor(coord).getData<Update>().data();
  Output *row = operands.output.getSubTensor(coord).getMutableData<Output>().data();
  const ude::MutableArrayRef<long> hits = operands.counts.getSubTensor(coord).getMutableData<long>();
  if constexpr (O == ElementType::f16) {
    if (operands.callerOutput.type == ElementType::f16 && operands.accumulateF16InF32) {
      float *sums = operands.singlePrecisionRow;
      for (std::size_t j = 0; j < hits.size(); ++j)
        sums[j] = static_cast<float>(row[j]);
      for (std::size_t i = 0; i < positions.size(); ++i) {
        const long t = static_cast<long>(positions[i]);
        sums[t] += convertScatterUpdate<U, ElementType::f32>(update[i]);
        hits[t] += 1;
      }
      // Elements the row did not reach keep their bits (a signalling NaN
      // would come back quiet).
      for (std::size_t j = 0; j < hits.size(); ++j)
        if (hits[j] != 1)
          row[j] = half(sums[j]);
      return;
    }
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const long t = static_cast<long>(positions[i]);
    row[t] = combine<O, ScatterReduceMode::add>(row[t], convertScatterUpdate<U, O>(update[i]));
    hits[t] += 1;
  }
}

// Divides every element of out's rows within indices' leading extents that
// an update reached by its count; the others keep their value exactly.
template <ElementType O>
void divideReachedElements(const ScatterMeanV2Operands &operands) {
  using Output = ValueOf<O>;
  const ude::ArrayRef<long> shape = operands.indices.getShape();
  const ude::ArrayRef<long> leading = shape.empty() ? shape : shape.take_front(shape.size() - 1);
  const std::vector<long> strides = getStrides(leading, 1);
  const long rows = checkedElementCount(leading).value_or(0);
  for (long k = 0; k < rows; ++k) {
    const std::vector<long> coord = getCoord(k, leading, strides);
    const ude::MutableArrayRef<Output> row = operands.output.getSubTensor(coord).getMutableData<Output>();
    const long *hits = operands.counts.getSubTensor(coord).getData<long>().data();
    for (std::size_t j = 0; j < row.size(); ++j)
      if (hits[j] != 1)
        row[j] = meanOf<O>(row[j], hits[j]);
  }
}

// Every row of indices accumulated, then the reached elements divided. The
// trace point selects nothing here: a traced call computes exactly what an
// untraced one does.
template <ElementType I, ElementType U, ElementType O>
void ScatterMeanV2Driver(const ScatterMeanV2Operands &operands) {
  using Index = ElementOf<I>;
  forEachIndexRow<Index>(operands.indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<Index> positions) {
    ScatterMeanV2Row<I, U, O>(operands, coord, positions);
    return true;
  });
  divideReachedElements<O>(operands);
}

} // namespace kxtl::native::scatter
