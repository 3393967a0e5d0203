
/*
 * Sorts each row of a tensor along its last dimension, giving the sorted values and the positions
 * they came from. Sort checks the tensors and turns their element types into template types;
 * sortTypedRows then copies one row at a time into a stack buffer as value and position pairs,
 * merge sorts the pairs there and writes both outputs. SortConfig makes the checks that need no
 * data and gives the outputs the input's shape; it exists only in builds where Sort takes its
 * element types at run time.
 */
#include "spu/ErrorHandle.h"
#include "spu/Half.h"
#include "spu/Std.h"
#include "spu/Tensor.h"
#include "spu/TensorIterator.h"
#include "spu/Visitor.h"

#ifdef NEED_META_MACRO
#define OUT_NUM 2
#define IMPL_NAME Sort
#define CONFIG_NAME SortConfig
#endif

namespace spu {
SPU_INLINE_NAMESPACE_BEGIN

#include "output_room.inc"
#include "view_layout.inc"

inline constexpr int64_t maxHeapSize = 16 * 1024;

// Both orders hold for equal values, so the merge takes the left element
// then and the sort is stable.
struct SortGreater {
  template <typename Pair>
  bool operator()(const Pair &a, const Pair &b) const {
    return a.first >= b.first;
  }
};
struct SortLess {
  template <typename Pair>
  bool operator()(const Pair &a, const Pair &b) const {
    return a.first <= b.first;
  }
};

// Top-down merge sort of array[lo..hi], both ends included, through
// scratch[lo..hi].
template <typename Pair, typename Compare>
void mergeSort(Pair *array, Pair *scratch, int64_t lo, int64_t hi, Compare compare) {
  // The range must hold at least one element. For lo = 0 and hi = 4, mid is 2 and the halves are
  // 0..2 and 3..4.
  const int64_t mid = lo + (hi - lo) / 2;
  // A half of one element is already in order, which ends the recursion.
  if (lo < mid)
    mergeSort(array, scratch, lo, mid, compare);
  if (mid + 1 < hi)
    mergeSort(array, scratch, mid + 1, hi, compare);
  int64_t i = lo;
  int64_t j = mid + 1;
  int64_t k = lo;
  while (i <= mid && j <= hi)
    scratch[k++] = compare(array[i], array[j]) ? array[i++] : array[j++];
  // One half is used up by now, so at most one of the two loops below copies anything.
  while (i <= mid)
    scratch[k++] = array[i++];
  while (j <= hi)
    scratch[k++] = array[j++];
  // The calling level merges out of array, so the ordered range has to go back there.
  for (k = lo; k <= hi; ++k)
    array[k] = scratch[k];
}

template <typename V, typename I>
int32_t sortTypedRows(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, int64_t inputLastDim,
                      bool descending) {
  // One buffer holds the row and, behind it, the merge scratch.
  constexpr int64_t elementNUm = maxHeapSize / static_cast<int64_t>(sizeof(pair<V, I>));
  // Half the buffer is the row and half the scratch. With pairs of 8 bytes it holds 2048 of them,
  // so a row may have 1024 elements.
  SPU_CHECK(inputLastDim <= elementNUm/2, "sort size is too big.");
  // Positions are held in the index type: a row it cannot number is refused.
  SPU_CHECK(inputLastDim <= 0 || inputLastDim - 1 <= maxIndexOf<I>(), "sort row is too long for the index type.");
  pair<V, I> queue[elementNUm];
  // Strides count bytes and each tensor has its own, so the outputs need not be laid out like the
  // input.
  const int64_t inputLastStride = input.getStrideRef().back();
  const int64_t valueLastStride = value.getStrideRef().back();
  const int64_t indexLastStride = index.getStrideRef().back();
  // The -1 leaves the last dimension out of the walk: the lambda runs once per row, and the rows
  // take turns in the one queue.
  runWithBatch(-1, TensorIterator(input), [&](Batch batch) {
    const char *row = input.getOffsetPtr(batch);
    for (int64_t i = 0; i < inputLastDim; ++i)
      queue[i] = {load<V>(row + i * inputLastStride), static_cast<I>(i)};
    // An empty row must not reach mergeSort: hi would be -1 and mid 0, and the merge would copy an
    // element that was never loaded.
    if (inputLastDim >= 2) {
      if (descending)
        mergeSort(queue, queue + inputLastDim, 0, inputLastDim - 1, SortGreater{});
      else
        mergeSort(queue, queue + inputLastDim, 0, inputLastDim - 1, SortLess{});
    }
    // The whole row is in the queue by now, so these writes cannot change an element of it that is
    // still to be read.
    char *valueLine = value.getOffsetPtr(batch);
    char *indexLine = index.getOffsetPtr(batch);
    for (int64_t i = 0; i < inputLastDim; ++i) {
      store<V>(valueLine + i * valueLastStride, queue[i].first);
      store<I>(indexLine + i * indexLastStride, queue[i].second);
    }
  });
  return 0;
}

#ifdef EMIT_STATIC_SPU_KERNEL
template <typename VT, typename VShape, typename VStride, typename IT, typename IShape, typename IStride,
          typename T, typename Shape, typename Stride>
int32_t Sort(Tensor<VT, VShape, VStride> &value, Tensor<IT, IShape, IStride> &index, Tensor<T, Shape, Stride> &input,
             int64_t dim, bool descending, bool stable)
#else
int32_t Sort(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, int64_t dim, bool descending,
             bool stable)
#endif
{
  (void)stable; // every sort is stable
  SPU_CHECK((value.getRank() == input.getRank() )&& (index.getRank() == input.getRank()),
            "intput and output should be same rank.");
  // A negative dim is not wrapped: for rank 2 only 1 passes. Rank 0 with dim -1 gets through here
  // and is refused by the next check, before back() is called on an empty shape.
  SPU_CHECK(dim == static_cast<int64_t>(input.getRank() - 1), "not last dim is not supported now.");
  SPU_CHECK(input.getRank() >= 1, "sort input should have a last dim.");
  // The rows are written where they are read: the outputs must have them.
  SPU_CHECK(outputHasRoom(value, input, input.getRank(), 0) && outputHasRoom(index, input, input.getRank(), 0),
            "sort outputs are smaller than the input.");
  // Only positions the input has are written, so a larger output would keep elements that no row
  // sets.
  SPU_CHECK(outputWrittenWhole(value, input, input.getRank(), 0) && outputWrittenWhole(index, input, input.getRank(), 0),
            "sort outputs are larger than the input.");
  SPU_CHECK(viewAddressable(value) && viewAddressable(index) && viewAddressable(input),
            "sort tensor offsets do not fit in 64 bits.");
  const int64_t inputLastDim = input.getShapeRef().back();
  // Keeps a type that matched no loop apart from a sort that ran and returned its own status.
  int32_t status = notDispatched;
  auto sortRows = [&](auto valueTag, auto indexTag) -> int32_t {
    using V = typename decltype(valueTag)::type;
    using I = typename decltype(indexTag)::type;
    // Values are written in input's element width.
    SPU_CHECK(value.getType() == input.getType(), "sort value and input should have same elemType.");
    return sortTypedRows<V, I>(value, index, input, inputLastDim, descending);
  };
#ifdef EMIT_STATIC_SPU_KERNEL
  status = sortRows(TypeTag<T>{}, TypeTag<IT>{});
#else
  // The value type is resolved first and the index type inside it. A type missing from either list
  // never calls sortRows, and status keeps its starting value.
  runByElemType<int8_t, int16_t, int32_t, int64_t, float, Fp16>(input.getType(), [&](auto valueTag) {
    runByElemType<int8_t, int16_t, int32_t, int64_t>(index.getType(),
                                                     [&](auto indexTag) { status = sortRows(valueTag, indexTag); });
  });
#endif
  SPU_CHECK(status != notDispatched, "sort element types are not supported.");
  return status;
}

#ifndef EMIT_STATIC_SPU_KERNEL
// The row a sort of these types holds in its buffer and numbers in its index
// type: length is the row's extent, one not known yet at its bound.
template <typename V, typename I>
int32_t sortRowFits(int64_t length) {
  // The same bounds as in sortTypedRows, so that a row too long is refused before the kernel runs.
  // Change both together.
  constexpr int64_t elementNUm = maxHeapSize / static_cast<int64_t>(sizeof(pair<V, I>));
  SPU_CHECK(length <= elementNUm/2, "sort size is too big.");
  // The last position is length - 1: an int8_t index numbers 0 to 127, so 128 elements pass and
  // 129 do not.
  SPU_CHECK(length <= 0 || length - 1 <= maxIndexOf<I>(), "sort row is too long for the index type.");
  return 0;
}

#include "element_kinds.inc"

int32_t SortConfig(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, int64_t dim, bool largest,
                   bool sorted) {
  (void)largest;
  (void)sorted;
  // The shapes are written through these pointers, which need room for the input's rank. Rank 0
  // passes because a later check refuses it.
  SPU_CHECK(input.getRank() == 0 || (value.dims != nullptr && index.dims != nullptr), "output shapes are missing.");
  // The kernel's checks that need no data, on the outputs as sized here
  // (the element types are the host's).
  SPU_CHECK(dim == static_cast<int64_t>(input.getRank() - 1), "not last dim is not supported now.");
  SPU_CHECK(input.getRank() >= 1, "sort input should have a last dim.");
  // Must come before the dispatch below: status starts at 0 there, so an unmatched type would look
  // like success.
  SPU_CHECK(ordersValues(input.getType()) && numbersPositions(index.getType()), "sort element types are not supported.");
  SPU_CHECK(value.getType() == input.getType(), "sort value and input should have same elemType.");
  const int64_t last = input.getShapeRef().back();
  // A negative extent is one not known yet, with its bound as magnitude: -512 is checked as 512.
  // INT64_MIN has no positive counterpart, so it is not negated.
  const int64_t length = last < 0 && last != INT64_MIN ? -last : last;
  int32_t status = 0;
  runByElemType<int8_t, int16_t, int32_t, int64_t, float, Fp16>(input.getType(), [&](auto valueTag) {
    runByElemType<int8_t, int16_t, int32_t, int64_t>(index.getType(), [&](auto indexTag) {
      status = sortRowFits<typename decltype(valueTag)::type, typename decltype(indexTag)::type>(length);
    });
  });
  // Leaves before the outputs are touched, so a refused row changes neither rank nor dims.
  if (status != 0)
    return status;
  value.rank = input.getRank();
  index.rank = input.getRank();
  // Extents are copied as they stand, so one not known yet stays negative in both outputs.
  for (uint64_t i = 0; i < input.getRank(); ++i) {
    value.dims[i] = input.dims[i];
    index.dims[i] = input.dims[i];
  }
  return 0;
}
#endif

SPU_INLINE_NAMESPACE_END
} // namespace spu
