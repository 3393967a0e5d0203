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
// dense), a buffer of counts for one row of out (its contents unset), the
// caller's out, whose type selects the single-precision path, the kernel's
// flag, and a buffer of out's last extent for that path (null when the path
// cannot run).
struct ScatterMeanV2Operands {
  const Tensor &indices;
  const Tensor &updates;
  Tensor &output;
  long *const rowCounts;
  const Tensor &callerOutput;
  const bool accumulateF16InF32;
  float *const singlePrecisionRow;
};

using ScatterMeanV2Kernel = void (*)(const ScatterMeanV2Operands &);

// The driver of one index type for an update and output type, or null.
template <ElementType I>
ScatterMeanV2Kernel selectScatterMeanV2Driver(ElementType update, ElementType output);

// Adds the updates of one row into out's row at coord at the positions the
// index row names, j ascending, counting every hit, then divides each element
// it reached by its count (the data element is the first sample of every
// mean); the row's other elements keep their value exactly and are not
// looked at. An f16 out with the flag set sums in single precision and
// rounds each element it reached once, before that division; elsewhere every
// sum is rounded to the output type (integers wrap). The caller has checked
// everything: one rank, indices within updates and out, index values in
// range. A row of out is reached by its index row only, so each row is
// finished before the next.
template <ElementType I, ElementType U, ElementType O>
void ScatterMeanV2Row(const ScatterMeanV2Operands &operands, ude::ArrayRef<long> coord,
                      ude::ArrayRef<ElementOf<I>> positions) {
  using Update = ValueOf<U>;
  using Output = ValueOf<O>;
  if (positions.empty())
    return;
  const Update *update = operands.updates.getSubTensor(coord).getData<Update>().data();
  Output *row = operands.output.getSubTensor(coord).getMutableData<Output>().data();
  long *const hits = operands.rowCounts;
  for (std::size_t i = 0; i < positions.size(); ++i)
    hits[static_cast<long>(positions[i])] = 1;
  // Each reached element divided once: its count goes back to 1 after.
  const auto divideReached = [&](auto &&beforeDivision) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const long t = static_cast<long>(positions[i]);
      if (hits[t] == 1)
        continue;
      beforeDivision(t);
      row[t] = meanOf<O>(row[t], hits[t]);
      hits[t] = 1;
    }
  };
  if constexpr (O == ElementType::f16) {
    if (operands.callerOutput.type == ElementType::f16 && operands.accumulateF16InF32) {
      float *sums = operands.singlePrecisionRow;
      for (std::size_t i = 0; i < positions.size(); ++i) {
        const long t = static_cast<long>(positions[i]);
        sums[t] = static_cast<float>(row[t]);
      }
      for (std::size_t i = 0; i < positions.size(); ++i) {
        const long t = static_cast<long>(positions[i]);
        sums[t] += convertScatterUpdate<U, ElementType::f32>(update[i]);
        hits[t] += 1;
      }
      // Elements the row did not reach keep their bits (a signalling NaN
      // would come back quiet).
      divideReached([&](long t) { row[t] = half(sums[t]); });
      return;
    }
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const long t = static_cast<long>(positions[i]);
    row[t] = combine<O, ScatterReduceMode::add>(row[t], convertScatterUpdate<U, O>(update[i]));
    hits[t] += 1;
  }
  divideReached([](long) {});
}

// Every row of indices accumulated and divided. The trace point selects
// nothing here: a traced call computes exactly what an untraced one does.
template <ElementType I, ElementType U, ElementType O>
void ScatterMeanV2Driver(const ScatterMeanV2Operands &operands) {
  using Index = ElementOf<I>;
  forEachIndexRow<Index>(operands.indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<Index> positions) {
    ScatterMeanV2Row<I, U, O>(operands, coord, positions);
    return true;
  });
}

} // namespace kxtl::native::scatter
