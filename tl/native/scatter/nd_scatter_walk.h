#pragma once
// The walk of the ND scatters, one template over index type, value type,
// mode and update type: for every index tuple the update slice at the
// tuple's coordinate is combined into the slice of out the tuple names.
// KorvaneScatterND is the same walk with its targets prefixed by the tuple's
// leading (batch) coordinates. The instances are compiled in the
// nd_scatter_instances_*.cpp units.

#include <vector>

#include "common/index_rows.h"
#include "kxtl/tensor.h"
#include "scatter/scatter_element_loop.h"
#include "scatter/scatter_rules.h"

namespace kxtl::native::scatter {

// What the walk works on, checked by the entry: indices dense along their
// last dimension, updates and out packed, every normalised component inside
// its dimension, every update slice of its target's element count.
struct NDScatterOperands {
  const Tensor &indices;
  const Tensor &updates;
  Tensor &out;
  // Leading coordinates of a tuple that lead its target too: 0 for
  // ScatterND, rank(data) - K - 1 for KorvaneScatterND.
  long batch;
};

using NDScatterWalk = void (*)(const NDScatterOperands &operands);

using NDModes = Modes<ScatterReduceMode::none, ScatterReduceMode::min, ScatterReduceMode::max, ScatterReduceMode::add,
                      ScatterReduceMode::mul, ScatterReduceMode::count>;

// The walk of one index type for a value type and mode it admits, or null.
// halfUpdates: f16 updates added into f32 values.
template <ElementType I>
NDScatterWalk selectNDScatterWalk(ElementType value, ScatterReduceMode mode, bool halfUpdates);

// (i + d) - d * trunc((i + d) / d): i in [-d, d) counts from the end, i >= d
// wraps. The entry has refused what leaves the dimension.
inline long normaliseComponent(long component, long extent) {
  const long shifted = component + extent;
  return shifted - extent * (shifted / extent);
}

// Tuples in row-major order of their coordinates, one after another: a
// target named twice sees what the earlier tuple left. The trace point
// selects nothing: a traced call computes and logs what an untraced one does.
template <ElementType I, ElementType V, ScatterReduceMode M, ElementType U>
void NDScatterRows(const NDScatterOperands &operands) {
  using Index = ElementOf<I>;
  using T = ValueOf<V>;
  std::vector<long> target;
  forEachIndexRow<Index>(operands.indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<Index> tuple) {
    target.assign(coord.begin(), coord.begin() + operands.batch);
    for (std::size_t k = 0; k < tuple.size(); ++k)
      target.push_back(normaliseComponent(static_cast<long>(tuple[k]),
                                          operands.out.shape[operands.batch + static_cast<long>(k)]));
    const auto destination = operands.out.getSubTensor(target).getMutableData<T>();
    if constexpr (M == ScatterReduceMode::count) {
      for (T &element : destination)
        element = countUp<V>(element);
    } else {
      const ValueOf<U> *source = operands.updates.getSubTensor(coord).getData<ValueOf<U>>().data();
      for (std::size_t j = 0; j < destination.size(); ++j) {
        if constexpr (M == ScatterReduceMode::none)
          destination[j] = source[j];
        else if constexpr (U != V)
          destination[j] = destination[j] + static_cast<float>(source[j]);
        else
          destination[j] = combineKeeping<V, M>(destination[j], source[j]);
      }
    }
    return true;
  });
}

} // namespace kxtl::native::scatter
