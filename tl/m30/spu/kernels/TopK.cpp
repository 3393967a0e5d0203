
#include "spu/ErrorHandle.h"
#include "spu/Half.h"
#include "spu/Std.h"
#include "spu/Tensor.h"
#include "spu/TensorIterator.h"
#include "spu/Visitor.h"

// Spu common topk implement.
#ifdef NEED_META_MACRO
#define OUT_NUM 2
#define IMPL_NAME TopK
#define CONFIG_NAME TopKConfig
#endif

namespace spu {
SPU_INLINE_NAMESPACE_BEGIN

#include "topk_common.inc"
#include "heap.inc"
#include "qsort.inc"
#include "counting_select.inc"
#include "topk_config.inc"
#include "output_room.inc"
#include "view_layout.inc"

// The heap order kept with largest clear: the root holds the kept candidate
// evicted first, and of two equal values the later position.
struct TopKGreater {
  template <typename Pair>
  bool operator()(const Pair &a, const Pair &b) const {
    return a.first > b.first || (a.first == b.first && a.second > b.second);
  }
};
// Sort orders: rank order, equal values by ascending position.
struct TopKSortLargest {
  template <typename Pair>
  bool operator()(const Pair &a, const Pair &b) const {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  }
};
struct TopKSortSmallest {
  template <typename Pair>
  bool operator()(const Pair &a, const Pair &b) const {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  }
};

// How much of a row the selection reads. A row of stride 0 repeats its first
// element: past the first k no element is better than one already kept, and
// the counting path's ranks depend on that one value alone, so the rest is
// not walked (a broadcast row may address far more elements than it holds).
static int64_t scannedRowLength(int64_t inputLastDim, int64_t inputLastStride, int64_t k) {
  return inputLastStride == 0 ? min(inputLastDim, k) : inputLastDim;
}

template <typename V, typename I>
int32_t topKHeapRows(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, int64_t k, bool largest,
                     bool sorted) {
  const int64_t inputLastDim = input.getShapeRef().back();
  // Positions are held in the index type: a row it cannot number is refused
  // rather than scanned with a counter that never reaches its end.
  SPU_CHECK(inputLastDim <= 0 || inputLastDim - 1 <= maxIndexOf<I>(), "topk row is too long for the index type.");
  if (k == 0)
    return 0;
  pair<V, I> queue[heapSize];
  const int64_t inputLastStride = input.getStrideRef().back();
  const int64_t valueLastStride = value.getStrideRef().back();
  const int64_t indexLastStride = index.getStrideRef().back();
  const int64_t scanned = scannedRowLength(inputLastDim, inputLastStride, k);
  runWithBatch(-1, TensorIterator(input), [&](Batch batch) {
    const char *row = input.getOffsetPtr(batch);
    // The entry refuses a row shorter than k; the bound keeps the queue
    // within the row all the same.
    const int64_t kept = min(k, inputLastDim);
    if (kept <= 0)
      return;
    for (int64_t i = 0; i < kept; ++i)
      queue[i] = {load<V>(row + i * inputLastStride), static_cast<I>(i)};
    if (largest) {
      buildHeap(queue, kept, TopKLess{});
      for (int64_t i = kept; i < scanned; ++i) {
        const V element = load<V>(row + i * inputLastStride);
        if (element > queue[0].first)
          replaceRoot(queue, kept, pair<V, I>{element, static_cast<I>(i)}, TopKLess{});
      }
      if (sorted && kept >= 2)
        qsort(queue, queue + kept, TopKSortLargest{});
    } else {
      buildHeap(queue, kept, TopKGreater{});
      for (int64_t i = kept; i < scanned; ++i) {
        const V element = load<V>(row + i * inputLastStride);
        if (element < queue[0].first)
          replaceRoot(queue, kept, pair<V, I>{element, static_cast<I>(i)}, TopKGreater{});
      }
      if (sorted && kept >= 2)
        qsort(queue, queue + kept, TopKSortSmallest{});
    }
    char *valueLine = value.getOffsetPtr(batch);
    char *indexLine = index.getOffsetPtr(batch);
    for (int64_t j = 0; j < kept; ++j) {
      store<V>(valueLine + j * valueLastStride, queue[j].first);
      store<I>(indexLine + j * indexLastStride, queue[j].second);
    }
  });
  return 0;
}

template <typename I>
int32_t topKCountingRows(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, int64_t k,
                         bool largest, bool sorted) {
  const int64_t inputLastDim = input.getShapeRef().back();
  const int64_t inputLastStride = input.getStrideRef().back();
  const int64_t valueLastStride = value.getStrideRef().back();
  const int64_t indexLastStride = index.getStrideRef().back();
  if (k == 0)
    return 0;
  const int64_t scanned = scannedRowLength(inputLastDim, inputLastStride, k);
  runWithBatch(-1, TensorIterator(input), [&](Batch batch) {
    const char *row = input.getOffsetPtr(batch);
    auto enumerate = [&](auto visit) {
      for (int64_t i = 0; i < scanned; ++i)
        if (!visit(load<int8_t>(row + i * inputLastStride), i))
          return;
    };
    countingSelect<I>(enumerate, k, largest, sorted, value.getOffsetPtr(batch), valueLastStride,
                      index.getOffsetPtr(batch), indexLastStride);
  });
  return 0;
}

#ifdef EMIT_STATIC_SPU_KERNEL
template <typename VT, typename VShape, typename VStride, typename IT, typename IShape, typename IStride,
          typename T, typename Shape, typename Stride>
int32_t TopK(Tensor<VT, VShape, VStride> &value, Tensor<IT, IShape, IStride> &index, Tensor<T, Shape, Stride> &input,
             int64_t k, int64_t dim, bool largest, bool sorted)
#else
int32_t TopK(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, int64_t k, int64_t dim,
             bool largest, bool sorted)
#endif
{
  SPU_CHECK((value.getRank() == input.getRank()) && (index.getRank() == input.getRank()),
            "intput and output should be same rank.");
  SPU_CHECK(k <= heapSize, "k greater than 1025 is not supported now.");
  SPU_CHECK(k >= 0, "k should not be negative.");
  SPU_CHECK(dim == static_cast<int64_t>(input.getRank() - 1), "not last dim is not supported now.");
  SPU_CHECK(input.getRank() >= 1, "topk input should have a last dim.");
  // Each row gives k results: a shorter row would leave slots unwritten.
  SPU_CHECK_COUNTS(k <= input.dims[input.getRank() - 1], "topk k %lld is greater than the %lld elements of a row.", k,
                   input.dims[input.getRank() - 1]);
  // k results per row are written at the rows' batches.
  SPU_CHECK(outputHasRoom(value, input, input.getRank() - 1, k) && outputHasRoom(index, input, input.getRank() - 1, k),
            "topk outputs have no room for k results per row.");
  SPU_CHECK(outputWrittenWhole(value, input, input.getRank() - 1, k) &&
                outputWrittenWhole(index, input, input.getRank() - 1, k),
            "topk outputs are larger than k results per row.");
  SPU_CHECK(viewAddressable(value) && viewAddressable(index) && viewAddressable(input),
            "topk tensor offsets do not fit in 64 bits.");
  int32_t status = notDispatched;
  auto select = [&](auto valueTag, auto indexTag) -> int32_t {
    using V = typename decltype(valueTag)::type;
    using I = typename decltype(indexTag)::type;
    // Values are written in input's element width.
    SPU_CHECK(value.getType() == input.getType(), "topk value and input should have same elemType.");
    if constexpr (sizeof(V) == 1)
      return topKCountingRows<I>(value, index, input, k, largest, sorted);
    else
      return topKHeapRows<V, I>(value, index, input, k, largest, sorted);
  };
#ifdef EMIT_STATIC_SPU_KERNEL
  status = select(TypeTag<T>{}, TypeTag<IT>{});
#else
  runByElemType<int8_t, int16_t, int32_t, int64_t, float, Fp16>(input.getType(), [&](auto valueTag) {
    runByElemType<int8_t, int16_t, int32_t, int64_t>(index.getType(),
                                                     [&](auto indexTag) { status = select(valueTag, indexTag); });
  });
#endif
  SPU_CHECK(status != notDispatched, "topk element types are not supported.");
  return status;
}

#ifndef EMIT_STATIC_SPU_KERNEL
// A row of the input numbered in an index type: length is its extent, one
// not known yet at its bound.
template <typename I>
int32_t topKRowNumbered(int64_t length) {
  SPU_CHECK(length <= 0 || length - 1 <= maxIndexOf<I>(), "topk row is too long for the index type.");
  return 0;
}

#include "element_kinds.inc"

int32_t TopKConfig(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, int64_t k, int64_t dim,
                   bool largest, bool sorted) {
  (void)largest;
  (void)sorted;
  SPU_CHECK(dim >= 0 && dim < static_cast<int64_t>(input.getRank()), "topk dim is out of range.");
  // The kernel's checks that need no data, on the outputs as sized here
  // (the element types are the host's).
  SPU_CHECK(k <= heapSize, "k greater than 1025 is not supported now.");
  SPU_CHECK(k >= 0, "k should not be negative.");
  SPU_CHECK(dim == static_cast<int64_t>(input.getRank() - 1), "not last dim is not supported now.");
  const int64_t last = input.getShapeRef().back();
  const int64_t length = last < 0 && last != INT64_MIN ? -last : last;
  SPU_CHECK_COUNTS(k <= length, "topk k %lld is greater than the %lld elements of a row.", k, length);
  SPU_CHECK(ordersValues(input.getType()) && numbersPositions(index.getType()), "topk element types are not supported.");
  SPU_CHECK(value.getType() == input.getType(), "topk value and input should have same elemType.");
  int32_t status = 0;
  // The counting path of one-byte values numbers positions of rows of any
  // length; the heap path holds them in the index type.
  if (input.getType() != ElemType::si8)
    runByElemType<int8_t, int16_t, int32_t, int64_t>(
        index.getType(), [&](auto indexTag) { status = topKRowNumbered<typename decltype(indexTag)::type>(length); });
  if (status != 0)
    return status;
  return topKShapeConfig(value, index, input, k, dim);
}
#endif

SPU_INLINE_NAMESPACE_END
} // namespace spu
