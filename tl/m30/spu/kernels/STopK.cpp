
#include "spu/ErrorHandle.h"
#include "spu/Std.h"
#include "spu/Tensor.h"
#include "spu/TensorIterator.h"
#include "spu/Visitor.h"
#include <cstdint>

// Spu special topk implement.
#ifdef NEED_META_MACRO
#define OUT_NUM 2
#define IMPL_NAME STopK
#define CONFIG_NAME STopKConfig
#endif

namespace spu {
SPU_INLINE_NAMESPACE_BEGIN

#ifdef EMIT_STATIC_SPU_KERNEL
#define CONSTEXPR constexpr
#else
#define CONTEXPR
#endif

#include "topk_common.inc"
#include "heap.inc"
#include "qsort.inc"
#include "counting_select.inc"
#include "output_room.inc"
#include "view_layout.inc"

// Orders of the special top-k, which its heap and its sort share: less is
// TopKLess; greater takes the larger value, of equal values the smaller
// candidate index.
using STopKLess = TopKLess;
struct STopKGreater {
  template <typename Pair>
  bool operator()(const Pair &a, const Pair &b) const {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  }
};

// What one call reads once: the blocks are the rows of the last two
// dimensions of input; inputIndex lists the blocks to search.
struct STopKGeometry {
  int64_t inputStride0;
  int64_t inputStride1;
  int64_t blockSize;
  int64_t blockCount;
  int64_t inputIndexStride;
  int64_t inputIndexLastDim;
  int64_t outputStride;
  int64_t indexStride;
};

static STopKGeometry sTopKGeometry(const DynamicTensor &value, const DynamicTensor &index, const DynamicTensor &input,
                                   const DynamicTensor &inputIndex) {
  const uint64_t r = input.getRank();
  return {input.strides[r - 2],      input.strides[r - 1],      input.dims[r - 1],
          input.dims[r - 2],         inputIndex.strides[r - 2], inputIndex.dims[r - 2],
          value.strides[value.getRank() - 1], index.strides[index.getRank() - 1]};
}

// A list at stride 0 names one block at every entry: its first k entries
// already give each value of the block k times, as many as k results can
// take, so the counting walk reads no more of them (the heap walk stops
// by itself, below). The whole list is read otherwise.
static int64_t sTopKListedRows(const STopKGeometry &g, int64_t k) {
  return g.inputIndexStride == 0 ? min(g.inputIndexLastDim, k) : g.inputIndexLastDim;
}

// Every listed block must be a block of input.
template <typename R>
bool sTopKRowsValid(const char *rowList, const STopKGeometry &g, int64_t listed) {
  for (int64_t e = 0; e < listed; ++e) {
    const int64_t b = static_cast<int64_t>(load<R>(rowList + e * g.inputIndexStride));
    if (b < 0 || b >= g.blockCount)
      return false;
  }
  return true;
}

// Every batch's list, before the first batch writes: a refusal leaves the
// outputs as the host gave them.
template <typename R>
bool sTopKEveryListValid(const DynamicTensor &input, const DynamicTensor &inputIndex, const STopKGeometry &g,
                         int64_t listed) {
  bool valid = true;
  runWithBatch(-2, TensorIterator(input),
               [&](Batch batch) { valid = valid && sTopKRowsValid<R>(inputIndex.getOffsetPtr(batch), g, listed); });
  return valid;
}

template <typename I, typename R>
int32_t sTopKCounting(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input,
                      const DynamicTensor &inputIndex, int64_t k, bool largest, bool sorted) {
  const STopKGeometry g = sTopKGeometry(value, index, input, inputIndex);
  // No slot to write: no batch is walked (a broadcast input may have many).
  if (k <= 0)
    return 0;
  const int64_t listed = sTopKListedRows(g, k);
  // A block at stride 0 repeats its first element: past its first k places
  // the earlier ones of equal value are taken first, so they are not walked
  // (a broadcast block may address far more elements than it holds).
  const int64_t places = g.inputStride1 == 0 ? min(g.blockSize, k) : g.blockSize;
  const bool rowsValid = sTopKEveryListValid<R>(input, inputIndex, g, listed);
  SPU_CHECK(rowsValid, "Special topk row number is out of range.");
  runWithBatch(-2, TensorIterator(input), [&](Batch batch) {
    const char *rowList = inputIndex.getOffsetPtr(batch);
    const char *plane = input.getOffsetPtr(batch);
    auto enumerate = [&](auto visit) {
      for (int64_t e = 0; e < listed; ++e) {
        const int64_t b = static_cast<int64_t>(load<R>(rowList + e * g.inputIndexStride));
        for (int64_t c = 0; c < places; ++c)
          if (!visit(load<int8_t>(plane + b * g.inputStride0 + c * g.inputStride1), b * g.blockSize + c))
            return;
      }
    };
    countingSelect<I>(enumerate, k, largest, sorted, value.getOffsetPtr(batch), g.outputStride,
                      index.getOffsetPtr(batch), g.indexStride);
  });
  return 0;
}

template <typename V, typename I, typename R>
int32_t sTopKHeap(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input,
                  const DynamicTensor &inputIndex, int64_t k, bool largest, bool sorted) {
  const STopKGeometry g = sTopKGeometry(value, index, input, inputIndex);
  // k over blockSize rounded up, without forming k + blockSize - 1, which a
  // block of an extreme extent would overflow.
  const int64_t numBlockOfBuildHeap =
      k <= 0 || g.blockSize <= 0 ? 0 : k / g.blockSize + (k % g.blockSize != 0 ? 1 : 0);
  // The first blocks are staged whole behind the heap: they must fit.
  SPU_CHECK(k <= 0 || numBlockOfBuildHeap * g.blockSize <= heapSize,
            "Special topk first blocks exceed the heap size.");
  if (k <= 0)
    return 0;
  const bool rowsValid = sTopKEveryListValid<R>(input, inputIndex, g, sTopKListedRows(g, k));
  SPU_CHECK(rowsValid, "Special topk row number is out of range.");
  pair<V, int64_t> queue[heapSize];
  runWithBatch(-2, TensorIterator(input), [&](Batch batch) {
    const char *rowList = inputIndex.getOffsetPtr(batch);
    const char *plane = input.getOffsetPtr(batch);
    auto element = [&](int64_t b, int64_t c) { return load<V>(plane + b * g.inputStride0 + c * g.inputStride1); };
    // The entry refuses a list whose blocks hold fewer elements than k;
    // the bounds keep the staging within the list all the same.
    const int64_t stagedBlocks = min(numBlockOfBuildHeap, g.inputIndexLastDim);
    int64_t gathered = 0;
    for (int64_t e = 0; e < stagedBlocks; ++e) {
      const int64_t b = static_cast<int64_t>(load<R>(rowList + e * g.inputIndexStride));
      for (int64_t c = 0; c < g.blockSize; ++c)
        queue[gathered++] = {element(b, c), b * g.blockSize + c};
    }
    const int64_t kept = min(k, gathered);
    if (kept <= 0)
      return;
    auto offerAll = [&](auto heapOrder, auto better) {
      buildHeap(queue, kept, heapOrder);
      for (int64_t i = kept; i < gathered; ++i)
        if (better(queue[i], queue[0]))
          replaceRoot(queue, kept, queue[i], heapOrder);
      for (int64_t e = stagedBlocks; e < g.inputIndexLastDim; ++e) {
        const int64_t b = static_cast<int64_t>(load<R>(rowList + e * g.inputIndexStride));
        bool replaced = false;
        for (int64_t c = 0; c < g.blockSize; ++c) {
          const pair<V, int64_t> candidate{element(b, c), b * g.blockSize + c};
          if (better(candidate, queue[0])) {
            replaceRoot(queue, kept, candidate, heapOrder);
            replaced = true;
          }
        }
        // At stride 0 every later entry offers this block again to a heap
        // it has just left as it was: none of them changes it.
        if (!replaced && g.inputIndexStride == 0)
          break;
      }
      if (sorted && kept >= 2)
        qsort(queue, queue + kept, better);
    };
    if (largest)
      offerAll(STopKLess{}, STopKGreater{});
    else
      offerAll(STopKGreater{}, STopKLess{});
    char *valueLine = value.getOffsetPtr(batch);
    char *indexLine = index.getOffsetPtr(batch);
    for (int64_t p = 0; p < kept; ++p) {
      store<V>(valueLine + p * g.outputStride, queue[p].first);
      store<I>(indexLine + p * g.indexStride, static_cast<I>(queue[p].second));
    }
  });
  return 0;
}

// The elements a batch's listed blocks hold: entries of the list times the
// block length (the largest value past 64 bits, which no k reaches).
static int64_t sTopKSelectable(const DynamicTensor &input, const DynamicTensor &inputIndex) {
  const uint64_t r = input.getRank();
  const int64_t listed = inputIndex.dims[r - 2];
  const int64_t blockSize = input.dims[r - 1];
  if (listed <= 0 || blockSize <= 0)
    return 0;
  return listed > INT64_MAX / blockSize ? INT64_MAX : listed * blockSize;
}

#ifdef EMIT_STATIC_SPU_KERNEL
template <typename VT, typename VShape, typename VStride, typename IT, typename IShape, typename IStride,
          typename T, typename Shape, typename Stride, typename RT, typename RShape, typename RStride>
int32_t STopK(Tensor<VT, VShape, VStride> &value, Tensor<IT, IShape, IStride> &index,
              Tensor<T, Shape, Stride> &input, Tensor<RT, RShape, RStride> &inputIndex, int64_t k, int64_t dim,
              bool largest, bool sorted)
#else
int32_t STopK(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input,
              const DynamicTensor &inputIndex, int64_t k, int64_t dim, bool largest, bool sorted)
#endif
{
  (void)dim;
  SPU_CHECK(input.getRank() == inputIndex.getRank() + 1,
            "Special Topk input rank should be equal to inputIndex rank + 1");
  SPU_CHECK(input.getRank() >= 2, "Special Topk input rank should be greater equal than 2.");
  SPU_CHECK(value.getRank() == index.getRank(), "Special topk rank only support 1.");
  SPU_CHECK(k <= heapSize, "k greater than 1025 is not supported now.");
  // Each batch gives k results from its listed blocks: fewer elements there
  // would leave slots unwritten.
  SPU_CHECK_COUNTS(k <= sTopKSelectable(input, inputIndex),
                   "Special topk k %lld is greater than the %lld elements of its listed blocks.", k,
                   sTopKSelectable(input, inputIndex));
  // Outputs are addressed with the batch of input's leading dimensions.
  SPU_CHECK(value.getRank() + 1 >= input.getRank(), "Special topk output rank should be at least input rank - 1.");
  // k results per batch are written at the batches of input.
  SPU_CHECK(outputHasRoom(value, input, input.getRank() - 2, k) && outputHasRoom(index, input, input.getRank() - 2, k),
            "Special topk outputs have no room for k results per batch.");
  SPU_CHECK(outputWrittenWhole(value, input, input.getRank() - 2, k) &&
                outputWrittenWhole(index, input, input.getRank() - 2, k),
            "Special topk outputs are larger than k results per batch.");
  // The row lists are read at input's batches too.
  SPU_CHECK(outputHasRoom(inputIndex, input, input.getRank() - 2, 0),
            "Special topk inputIndex should have input's batch dims.");
  SPU_CHECK(viewAddressable(value) && viewAddressable(index) && viewAddressable(input) &&
                viewAddressable(inputIndex),
            "Special topk tensor offsets do not fit in 64 bits.");
  // Outputs are written while the blocks and the row list are still read.
  SPU_CHECK(!viewsShareBytes(value, input) && !viewsShareBytes(value, inputIndex) && !viewsShareBytes(index, input) &&
                !viewsShareBytes(index, inputIndex),
            "Special topk outputs must not share bytes with input or inputIndex.");
  int32_t status = notDispatched;
  auto select = [&](auto valueTag, auto indexTag, auto rowTag) -> int32_t {
    using V = typename decltype(valueTag)::type;
    using I = typename decltype(indexTag)::type;
    using R = typename decltype(rowTag)::type;
    // Values are written in input's element width.
    SPU_CHECK(value.getType() == input.getType(), "Special topk value and input should have same elemType.");
    if constexpr (sizeof(V) == 1)
      return sTopKCounting<I, R>(value, index, input, inputIndex, k, largest, sorted);
    else
      return sTopKHeap<V, I, R>(value, index, input, inputIndex, k, largest, sorted);
  };
#ifdef EMIT_STATIC_SPU_KERNEL
  status = select(TypeTag<T>{}, TypeTag<IT>{}, TypeTag<RT>{});
#else
  runByElemType<int8_t, int16_t, float, Fp16>(input.getType(), [&](auto valueTag) {
    runByElemType<int8_t, int16_t, int32_t, int64_t>(index.getType(), [&](auto indexTag) {
      runByElemType<int8_t, int16_t, int32_t>(inputIndex.getType(),
                                              [&](auto rowTag) { status = select(valueTag, indexTag, rowTag); });
    });
  });
#endif
  SPU_CHECK(status != notDispatched, "topk element types are not supported.");
  return status;
}

#ifndef EMIT_STATIC_SPU_KERNEL
#include "element_kinds.inc"

// An extent as a config judges it: one not known yet at its bound.
static int64_t atBound(int64_t extent) { return extent < 0 && extent != INT64_MIN ? -extent : extent; }

static bool isBlockType(ElemType type) {
  return type == ElemType::si8 || type == ElemType::si16 || type == ElemType::f32 || type == ElemType::f16;
}

// The kernel's checks that need no data, as its config sizes the outputs
// (the element types are the host's): the ranks, k against the heap and
// the listed blocks, rows to list, the element types and the first blocks
// the heap stages.
static int32_t sTopKShapeChecks(const DynamicTensor &value, const DynamicTensor &index, const DynamicTensor &input,
                                const DynamicTensor &inputIndex, int64_t k) {
  SPU_CHECK(input.getRank() == inputIndex.getRank() + 1,
            "Special Topk input rank should be equal to inputIndex rank + 1");
  SPU_CHECK(input.getRank() >= 2, "Special Topk input rank should be greater equal than 2.");
  SPU_CHECK(k <= heapSize, "k greater than 1025 is not supported now.");
  SPU_CHECK(k >= 0, "k should not be negative.");
  const uint64_t r = input.getRank();
  const int64_t listed = atBound(inputIndex.dims[r - 2]);
  const int64_t blockSize = atBound(input.dims[r - 1]);
  const int64_t selectable = listed <= 0 || blockSize <= 0 ? 0 : listed > INT64_MAX / blockSize ? INT64_MAX : listed * blockSize;
  SPU_CHECK_COUNTS(k <= selectable, "Special topk k %lld is greater than the %lld elements of its listed blocks.", k,
                   selectable);
  // k results come from the listed rows of input's blocks, which must have some.
  SPU_CHECK(k == 0 || atBound(input.dims[r - 2]) > 0, "Special topk row number is out of range.");
  const ElemType rows = inputIndex.getType();
  SPU_CHECK(isBlockType(input.getType()) &&
                numbersPositions(index.getType()) &&
                (rows == ElemType::si8 || rows == ElemType::si16 || rows == ElemType::si32),
            "topk element types are not supported.");
  SPU_CHECK(value.getType() == input.getType(), "Special topk value and input should have same elemType.");
  const bool bytes = input.getType() == ElemType::si8;
  const int64_t blocks = k <= 0 || blockSize <= 0 ? 0 : k / blockSize + (k % blockSize != 0 ? 1 : 0);
  SPU_CHECK(bytes || k <= 0 || blocks * blockSize <= heapSize, "Special topk first blocks exceed the heap size.");
  return 0;
}

int32_t STopKConfig(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input,
                    const DynamicTensor &inputIndex, int64_t k, int64_t dim, bool largest, bool sorted) {
  // The kernel selects along the listed blocks whatever dim says: the
  // outputs take input's batch extents, then 1, then k.
  (void)dim;
  (void)largest;
  (void)sorted;
  if (const int32_t refused = sTopKShapeChecks(value, index, input, inputIndex, k); refused != 0)
    return refused;
  SPU_CHECK(value.dims != nullptr && index.dims != nullptr, "output shapes are missing.");
  const uint64_t r = input.getRank();
  value.rank = r;
  index.rank = r;
  for (uint64_t i = 0; i < r; ++i) {
    value.dims[i] = i + 2 == r ? 1 : i + 1 == r ? k : input.dims[i];
    index.dims[i] = value.dims[i];
  }
  return 0;
}
#endif

SPU_INLINE_NAMESPACE_END
} // namespace spu
