#include "scatter/nd_scatter_frame.h"

#include <algorithm>
#include <cstdint>

#include "kxtl/element_copy.h"
#include "kxtl/element_count.h"
#include "scatter/element_scatter_frame.h"

namespace kxtl::native::scatter {

namespace {

// Whether a component names a position of a dimension of extent d >= 1 once
// normalised: i + d must fit, and below 0 only multiples of d come back to 0.
bool componentFits(long component, long extent) {
  const std::optional<std::int64_t> shifted = checkedAdd(component, extent);
  return shifted && (*shifted >= 0 || *shifted % extent == 0);
}

template <typename I>
bool componentsFit(const Tensor &indices, const Tensor &out, long batch) {
  return forEachIndexRow<I>(indices, [&](ude::ArrayRef<long>, ude::ArrayRef<I> tuple) {
    for (std::size_t k = 0; k < tuple.size(); ++k)
      if (!componentFits(static_cast<long>(tuple[k]), out.shape[batch + static_cast<long>(k)]))
        return false;
    return true;
  });
}

// Whether the bytes of two storages meet: a copy between views of them
// could read what it has already written.
bool storagesMeet(const Tensor &a, const Tensor &b) {
  if (!a.storage || !b.storage || a.storage->data == nullptr || b.storage->data == nullptr)
    return false;
  const auto *aFirst = static_cast<const char *>(a.storage->data);
  const auto *bFirst = static_cast<const char *>(b.storage->data);
  return aFirst < bFirst + b.storage->size && bFirst < aFirst + a.storage->size;
}

} // namespace

NDScatterWalk selectNDScatterWalkFor(ElementType index, ElementType value, ScatterReduceMode mode, bool halfUpdates) {
  NDScatterWalk walk = nullptr;
  selectElementType(index, IndexTypes{},
                    [&](auto i) { walk = selectNDScatterWalk<decltype(i)::value>(value, mode, halfUpdates); });
  return walk;
}

long tupleLength(const Tensor &indices) { return indices.rank == 0 ? 1 : indices.shape[indices.rank - 1]; }

LogicalResult runNDScatter(NDScatterWalk walk, Tensor &out, const Tensor &data, const Tensor &indices,
                           const Tensor &updates, long batch, bool readsUpdates) {
  for (const Tensor *tensor : {&indices, &updates})
    if (!checkedElementCount(*tensor))
      return tooManyElements(tensor == &indices ? "indices" : "updates");
  const ude::ArrayRef<long> shape = indices.getShape();
  const std::optional<std::int64_t> tuples =
      checkedElementCount(indices.rank == 0 ? shape : shape.take_front(shape.size() - 1));
  const bool walked = tuples.value_or(0) != 0;
  if (!out.hasData() || !data.hasData() || (walked && tupleLength(indices) != 0 && !indices.hasData()) ||
      (walked && readsUpdates && !updates.hasData()))
    return LogicalResult::failure("out, data, indices and updates must have data");
  bool fits = true;
  withIndexType(indices.type, false,
                        [&](auto zero) { fits = componentsFit<decltype(zero)>(indices, out, batch); });
  if (!fits)
    return LogicalResult::failure("index value out of range");

  // Everything allocated before out is written. Another view of out's
  // bytes is copied through a temporary.
  // The very view (its first byte, extents and strides, over one Storage
  // object or two) is already out's.
  const bool throughTemporary = !isSameView(out, data) && storagesMeet(out, data);
  const std::optional<Tensor> source = throughTemporary ? denseCopy(data) : std::optional<Tensor>(data);
  std::optional<Tensor> workOut = denseView(out, 0);
  const std::optional<Tensor> workIndices = innerDenseView(indices);
  const std::optional<Tensor> workUpdates = readsUpdates ? denseView(updates, 0) : std::optional<Tensor>(updates);
  if (!source || !workOut || !workIndices || !workUpdates)
    return noRoomForWorkingCopies();
  fillIfNotSameView(*workOut, *source);
  walk(NDScatterOperands{*workIndices, *workUpdates, *workOut, batch});
  fillIfNotSameView(out, *workOut);
  return LogicalResult::success();
}

} // namespace kxtl::native::scatter
