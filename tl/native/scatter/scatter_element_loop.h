#pragma once
// The element scatter loop, one template over index type, value type and
// mode, and the selection of its instances. The instances are compiled in
// the scatter_element_instances_*.cpp units, a share of the index types
// each.

#include "scatter/scatter_rules.h"

#include "common/index_rows.h"
#include "kxtl/tensor.h"

namespace kxtl::native::scatter {

using ElementScatterLoop = void (*)(const Tensor &indices, const Tensor &updates, Tensor &out);

// The loop of one index type for a value type and mode it admits, or null.
template <ElementType I>
ElementScatterLoop selectScatterElementLoop(ElementType value, ScatterReduceMode mode);

// For every row of indices (all dimensions but the last, in row-major order)
// update j is combined into the element of out's row that index j names, j
// ascending, so a repeated target sees what the earlier step stored. The
// caller has checked everything: one rank, dense last dimensions, indices
// within updates and out, index values in range. The trace point selects
// nothing here: a traced call computes and logs exactly what an untraced one
// does.
template <ElementType I, ElementType V, ScatterReduceMode M>
void ScatterElementLoop(const Tensor &indices, const Tensor &updates, Tensor &out) {
  using Index = ElementOf<I>;
  using T = ValueOf<V>;
  forEachIndexRow<Index>(indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<Index> positions) {
    if (positions.empty())
      return true;
    const T *upd = updates.getSubTensor(coord).getData<T>().data();
    T *row = out.getSubTensor(coord).getMutableData<T>().data();
    for (std::size_t j = 0; j < positions.size(); ++j) {
      T &target = row[static_cast<long>(positions[j])];
      target = combine<V, M>(target, upd[j]);
    }
    return true;
  });
}

} // namespace kxtl::native::scatter
